/* The floor of "fps" and "countframe": on the video module's own static FFmpeg, only what
   OpenCV's open needs of FFmpeg before a property can be read, avformat_open_input and
   avformat_find_stream_info. `ffmpeg_probe PATH fps|countframe` prints the first video
   stream's frame rate or frame count as OpenCV's get computes them from what those two calls
   leave, converted as the tool converts them: the rate from avg_frame_rate, rounded half to
   even; the count from nb_frames or, where that is 0, from the duration and the rate. */
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

/* OpenCV's r2d: 0 for a rational with a zero term. */
static double ratio(AVRational r) { return r.num == 0 || r.den == 0 ? 0 : (double)r.num / r.den; }

static double frame_rate(const AVStream* stream) {
  const double rate = ratio(stream->avg_frame_rate);
  return rate < 1e-6 ? 1 / ratio(stream->time_base) : rate;
}

static double frame_count(const AVFormatContext* context, const AVStream* stream) {
  if (stream->nb_frames != 0) return (double)stream->nb_frames;
  double seconds = (double)context->duration / AV_TIME_BASE;
  if (seconds < 1e-6) seconds = (double)stream->duration * ratio(stream->time_base);
  return floor(seconds * frame_rate(stream) + 0.5);
}

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[2], "fps") != 0 && strcmp(argv[2], "countframe") != 0)) {
    fputs("usage: ffmpeg_probe PATH fps|countframe\n", stderr);
    return 2;
  }
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* context = NULL;
  if (avformat_open_input(&context, argv[1], NULL, NULL) < 0) return 1;
  int status = 1;
  if (avformat_find_stream_info(context, NULL) >= 0) {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      const AVStream* stream = context->streams[i];
      if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      if (strcmp(argv[2], "fps") == 0)
        printf("%.0f\n", nearbyint(frame_rate(stream)));
      else
        printf("%.0f\n", trunc(frame_count(context, stream)));
      status = 0;
      break;
    }
  }
  avformat_close_input(&context);
  return status;
}
