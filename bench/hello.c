/* The floor of start-up: a plain C program that prints one line. */
#include <stdio.h>

int main(void) {
  puts("0");
  return 0;
}
