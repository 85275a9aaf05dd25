#include "tool/video/ffmpeg_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "base/regular_file.h"
#include "base/utf8.h"

// Defined by our patch of OpenCV's FFmpeg back end (third_party/opencv-ffmpeg-input.patch).
extern "C" int (*cv_ffmpeg_prepare_input)(AVFormatContext* context, const char* filename);

namespace {

constexpr int bufferSize = 32 * 1024;  // as FFmpeg's own file protocol reads

// A regular file that FFmpeg reads through an AVIOContext of its own (whose opaque this is),
// by offset and as far as `size`, from the start whatever else reads the same file.
class FileContext {
 public:
  // Reads `file`, which the caller keeps open while this lives.
  FileContext(const RegularFile& file, uint64_t size) : file_(file), size_(size) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (buffer) pb_ = avio_alloc_context(buffer, bufferSize, 0, this, read, nullptr, seek);
    if (!pb_) {
      av_free(buffer);
      throw std::bad_alloc();
    }
  }
  ~FileContext() {
    av_freep(&pb_->buffer);
    avio_context_free(&pb_);
  }
  FileContext(const FileContext&) = delete;
  FileContext& operator=(const FileContext&) = delete;

  AVIOContext* pb() const { return pb_; }

 private:
  static int read(void* opaque, uint8_t* buffer, int count) noexcept {
    auto& context = *static_cast<FileContext*>(opaque);
    try {
      const size_t read = readBefore(context.file_, context.size_, context.position_, buffer,
                                     static_cast<size_t>(count));
      if (read == 0) return AVERROR_EOF;
      context.position_ += read;
      return static_cast<int>(read);
    } catch (...) {
      return AVERROR(EIO);
    }
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) noexcept {
    auto& context = *static_cast<FileContext*>(opaque);
    const auto size = static_cast<int64_t>(std::min<uint64_t>(context.size_, INT64_MAX));
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return size;
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<int64_t>(context.position_)
                         : whence == SEEK_END ? size
                                              : -1;
    if (base < 0 || offset < -base || offset > INT64_MAX - base) return AVERROR(EINVAL);
    context.position_ = static_cast<uint64_t>(base + offset);
    return base + offset;
  }

  const RegularFile& file_;
  uint64_t size_;
  uint64_t position_ = 0;
  AVIOContext* pb_ = nullptr;
};

// An image sequence's frame, opened by name.
struct Frame {
  Frame(RegularFile opened, uint64_t size) : file(std::move(opened)), context(file, size) {}
  RegularFile file;
  FileContext context;
};

}  // namespace

struct FFmpegInput::State {
  RegularFile file;  // the tool's, or none
  uint64_t size = 0;
  bool sequence = false;
  std::vector<std::unique_ptr<FileContext>> files;  // one for each capture that reads `file`
  std::vector<std::unique_ptr<Frame>> frames;       // those open now
};

namespace {

FFmpegInput::State* current = nullptr;

int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// Only image2 opens names, only to read, and only its frames: the pattern's, which the tool
// checked, and each as the tool opens a file.
int openFrame(AVFormatContext* format, AVIOContext** pb, const char* url, int flags,
              AVDictionary**) {
  if (!current || !format->iformat || std::strcmp(format->iformat->name, "image2") != 0 ||
      (flags & AVIO_FLAG_WRITE))
    return AVERROR(EPERM);
  try {
    RegularFile file = openRegularFile(pathFromUtf8(url));
    const uint64_t size = fileSize(file);
    current->frames.push_back(std::make_unique<Frame>(std::move(file), size));
  } catch (...) {
    return AVERROR(ENOENT);
  }
  *pb = current->frames.back()->context.pb();
  return 0;
}

int closeFrame(AVFormatContext*, AVIOContext* pb) {
  if (!current) return 0;
  auto& frames = current->frames;
  std::erase_if(frames, [pb](const auto& frame) { return frame->context.pb() == pb; });
  return 0;
}

// FFmpeg's pb for a capture that reads `file` from its start; null without memory for it.
AVIOContext* readerOf(FFmpegInput::State& state) noexcept {
  try {
    state.files.push_back(std::make_unique<FileContext>(state.file, state.size));
    return state.files.back()->pb();
  } catch (...) {
    return nullptr;
  }
}

// FFmpeg takes a pattern for a sequence by the name alone, as its open does before it opens
// anything: with a demuxer that opens no file itself (image2).
bool namesSequence(const char* filename) {
  AVProbeData byName{};
  byName.filename = filename;
  int score = 0;
  return av_probe_input_format2(&byName, 0, &score) != nullptr;
}

int prepareInput(AVFormatContext* format, const char* filename) {
  if (!current || !format) return AVERROR(EINVAL);
  FFmpegInput::State& state = *current;
  format->io_open = state.sequence ? openFrame : refuseOpen;
  format->io_close2 = closeFrame;
  if (state.file) {
    format->pb = readerOf(state);
    return format->pb ? 0 : AVERROR(ENOMEM);
  }
  if (!state.sequence) return AVERROR(ENOENT);
  if (namesSequence(filename)) return 0;
  // Otherwise FFmpeg would open the pattern's name as a file; the tool checked it, and it is
  // opened here as the tool opens one, or the open fails as FFmpeg's would.
  try {
    RegularFile file = openRegularFile(pathFromUtf8(filename));
    state.size = fileSize(file);
    state.file = std::move(file);
  } catch (...) {
    return AVERROR(ENOENT);
  }
  format->pb = readerOf(state);
  return format->pb ? 0 : AVERROR(ENOMEM);
}

}  // namespace

FFmpegInput::FFmpegInput(const AmbreluxVideoInput& input) : state_(std::make_unique<State>()) {
  state_->file = RegularFile((RegularFile::Value)input.file);  // a descriptor, or a HANDLE
  state_->size = input.size;
  state_->sequence = input.sequence != 0;
  current = state_.get();
  cv_ffmpeg_prepare_input = prepareInput;
}

FFmpegInput::~FFmpegInput() {
  cv_ffmpeg_prepare_input = nullptr;
  current = nullptr;
}
