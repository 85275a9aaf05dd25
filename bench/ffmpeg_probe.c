/* The floor of "fps" and "countframe": on the video module's own static FFmpeg, only what
   OpenCV's open needs of FFmpeg before a property can be read, avformat_open_input and
   avformat_find_stream_info. `ffmpeg_probe PATH` prints the first video stream's average frame
   rate, rounded. */
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <math.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: ffmpeg_probe PATH\n", stderr);
    return 2;
  }
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* context = NULL;
  if (avformat_open_input(&context, argv[1], NULL, NULL) < 0) return 1;
  int status = 1;
  if (avformat_find_stream_info(context, NULL) >= 0) {
    const int stream = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, NULL, 0);
    if (stream >= 0) {
      printf("%.0f\n", nearbyint(av_q2d(context->streams[stream]->avg_frame_rate)));
      status = 0;
    }
  }
  avformat_close_input(&context);
  return status;
}
