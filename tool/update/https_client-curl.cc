// The module "ambrelux-https": the libcurl client behind the C interface of https_module.h.
#include "tool/update/https_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/module.h"
#include "tool/update/content_length.h"
#include "tool/update/https_module.h"

namespace {

struct Sink {
  AmbreluxHttpsSink deliver;
  void* context;
  std::vector<std::string> lengths;  // the Content-Length values of the latest head
  size_t headBytes;                  // of the latest request's response: its head and trailers
};

size_t receive(char* data, size_t size, size_t count, void* sink) {
  const Sink& s = *static_cast<const Sink*>(sink);
  return s.deliver(s.context, data, size * count) ? size * count : 0;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char c) {
           return p == std::tolower(static_cast<unsigned char>(c));
         });
}

// Each request's response has its own head and trailers: counted afresh from here, and not at
// a status line, which a trailer line too can look like.
int startRequest(void* sink, char*, char*, int, int) noexcept {
  static_cast<Sink*>(sink)->headBytes = 0;
  return CURL_PREREQFUNC_OK;
}

// Receives each line of a response's head and of its trailers. Fails the transfer when they
// pass responseHeadLimit, which libcurl would hold without end, and, before any of its body
// arrives, when a response's head gives two lengths: libcurl would take one of them.
size_t readHead(char* data, size_t size, size_t count, void* sink) noexcept {
  Sink& s = *static_cast<Sink*>(sink);
  std::string_view line(data, size * count);
  s.headBytes += line.size();
  if (s.headBytes > responseHeadLimit) return 0;
  if (line.starts_with("HTTP/")) s.lengths.clear();  // the next response's head
  constexpr std::string_view field = "content-length:";
  if (!startsWithNoCase(line, field)) return size * count;
  line.remove_prefix(field.size());
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  try {
    s.lengths.emplace_back(line);
    const std::vector<std::string_view> values(s.lengths.begin(), s.lengths.end());
    return contentLengthsAgree(values) ? size * count : 0;
  } catch (...) {
    return 0;
  }
}

// Trusted authorities as curl itself finds them: a bundle that the environment names, else
// the system's store.
const char* caBundle() {
  if (const char* bundle = std::getenv("CURL_CA_BUNDLE")) return bundle;
  return std::getenv("SSL_CERT_FILE");
}

CURLcode get(CURL* curl, const char* url, const curl_slist* headers, Sink* sink) {
  const char* bundle = caBundle();
  for (const CURLcode result : {
           curl_easy_setopt(curl, CURLOPT_URL, url),
           curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers),
           curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive),
           curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink),
           curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHead),
           curl_easy_setopt(curl, CURLOPT_HEADERDATA, sink),
           curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, startRequest),
           curl_easy_setopt(curl, CURLOPT_PREREQDATA, sink),
           // Only https, redirects included, so that no step of the way goes unencrypted.
           curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"),
           curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
           curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L),
           curl_easy_setopt(curl, CURLOPT_MAXREDIRS, long{redirectLimit}),
           // An empty list offers every content coding that this libcurl can undo.
           curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, ""),
           curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L),
           curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L),
           bundle ? curl_easy_setopt(curl, CURLOPT_CAINFO, bundle) : CURLE_OK,
           curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L),
           curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L),
           curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L),
       }) {
    if (result != CURLE_OK) return result;
  }
  return curl_easy_perform(curl);
}

}  // namespace

AMBRELUX_MODULE_ENTRY int ambrelux_https_get(const char* url, const char* const* headers,
                                             size_t headerCount, AmbreluxHttpsSink sink,
                                             void* context) noexcept {
  CURL* curl = curl_easy_init();
  if (!curl) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  curl_slist* list = nullptr;
  for (size_t i = 0; i < headerCount && result == CURLE_OK; ++i) {
    curl_slist* longer = curl_slist_append(list, headers[i]);
    if (longer)
      list = longer;
    else
      result = CURLE_OUT_OF_MEMORY;
  }
  Sink s{sink, context, {}, 0};
  if (result == CURLE_OK) result = get(curl, url, list, &s);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return result;
}
