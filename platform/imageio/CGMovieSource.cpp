#include "imageio/CGMovieSource.h"
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// Packets read while looking for the first picture (a few seconds of most movies).
constexpr int kMaximumPacketsForPoster = 2000;

NSError movieError(int64_t code, const std::string& reason) {
    return NSError(NSCocoaErrorDomain, code, NSDictionary{{NSLocalizedFailureReasonErrorKey, NSAny(reason)}});
}

std::string libraryMessage(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

// The libraries write their own diagnostics to stderr; a movie from outside is no reason to.
void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Bytes in memory as the libraries' input.
struct MemoryInput {
    const NSData* data = nullptr;
    int64_t position = 0;

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* input = static_cast<MemoryInput*>(opaque);
        const int64_t left = static_cast<int64_t>(input->data->length()) - input->position;
        if (left <= 0)
            return AVERROR_EOF;
        const int count = static_cast<int>(std::min<int64_t>(left, size));
        std::memcpy(buffer, input->data->data() + input->position, static_cast<size_t>(count));
        input->position += count;
        return count;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* input = static_cast<MemoryInput*>(opaque);
        const int64_t length = static_cast<int64_t>(input->data->length());
        if (whence == AVSEEK_SIZE)
            return length;
        int64_t target = offset;
        if ((whence & ~AVSEEK_FORCE) == SEEK_CUR)
            target = input->position + offset;
        else if ((whence & ~AVSEEK_FORCE) == SEEK_END)
            target = length + offset;
        if (target < 0 || target > length)
            return AVERROR(EINVAL);
        input->position = target;
        return target;
    }
};

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct IOCloser {
    void operator()(AVIOContext* io) const {
        if (io)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

double durationOf(const AVFormatContext& format, const AVStream* video) {
    if (format.duration > 0 && format.duration != AV_NOPTS_VALUE)
        return static_cast<double>(format.duration) / AV_TIME_BASE;
    if (video && video->duration > 0 && video->duration != AV_NOPTS_VALUE)
        return static_cast<double>(video->duration) * av_q2d(video->time_base);
    return 0;
}

// The frame as RGBA pixels, at most kCGMovieMaximumFrameSide on a side.
std::shared_ptr<CGImage> imageOfFrame(const AVFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0 || frame.width > kCGMovieMaximumFrameSide ||
        frame.height > kCGMovieMaximumFrameSide)
        return nullptr;
    SwsContext* scaler =
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
                       frame.height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return nullptr;
    const size_t width = static_cast<size_t>(frame.width), height = static_cast<size_t>(frame.height);
    std::vector<uint8_t> pixels(width * height * 4);
    uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {frame.width * 4, 0, 0, 0};
    const int rows = sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
    sws_freeContext(scaler);
    if (rows != frame.height)
        return nullptr;
    return CGImage::make(width, height, std::move(pixels));
}

std::expected<CGMovieInfo, NSError> readOpened(AVFormatContext& format) {
    if (int status = avformat_find_stream_info(&format, nullptr); status < 0)
        return std::unexpected(
            movieError(NSFileReadCorruptFileError, "no streams: " + libraryMessage(status)));
    const AVCodec* decoder = nullptr;
    const int videoIndex = av_find_best_stream(&format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    const bool hasAudio = av_find_best_stream(&format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    if (videoIndex < 0 && !hasAudio)
        return std::unexpected(movieError(NSFileReadCorruptFileError, "neither pictures nor sound"));
    AVStream* video = videoIndex >= 0 ? format.streams[videoIndex] : nullptr;

    CGMovieInfo info;
    info.duration = std::max(0.0, durationOf(format, video));
    if (!video)
        return info;
    const AVCodecParameters& parameters = *video->codecpar;
    if (parameters.width <= 0 || parameters.height <= 0 || parameters.width > kCGMovieMaximumFrameSide ||
        parameters.height > kCGMovieMaximumFrameSide)
        return std::unexpected(movieError(NSFileReadCorruptFileError, "the frame size is out of range"));
    double width = parameters.width;
    const AVRational aspect = av_guess_sample_aspect_ratio(&format, video, nullptr);
    if (aspect.num > 0 && aspect.den > 0)
        width = width * aspect.num / aspect.den;
    info.pixelSize = NSMakeSize(std::round(width), parameters.height);
    if (!decoder)
        return info; // a picture format this build cannot decode: duration and size only

    std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), &parameters) < 0)
        return info;
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return info;
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame)
        return info;
    auto receive = [&]() -> bool {
        if (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            info.posterFrame = imageOfFrame(*frame);
            return true;
        }
        return false;
    };
    for (int read = 0; read < kMaximumPacketsForPoster; ++read) {
        if (av_read_frame(&format, packet.get()) < 0)
            break;
        const bool ours = packet->stream_index == videoIndex;
        if (ours)
            avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
        if (ours && receive())
            return info;
    }
    avcodec_send_packet(codec.get(), nullptr); // drain what the decoder holds
    receive();
    return info;
}

// Only containers of single movie files: playlist and concatenation formats would open other
// files or addresses named inside a file from outside.
constexpr const char* kMovieFormats =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpeg,mpegts,ogg,flv,asf,wav,mp3,aac,flac,mjpeg";

// Options for opening: no protocol but local files, only the containers above.
AVDictionary* openOptions() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kMovieFormats, 0);
    return options;
}

} // namespace

std::expected<CGMovieInfo, NSError> CGMovieReadURL(const NSURL& fileURL) {
    quietLibraries();
    if (!fileURL.isFileURL())
        return std::unexpected(movieError(NSFileNoSuchFileError, "not a file"));
    AVFormatContext* opened = nullptr;
    const std::string path = fileURL.path();
    // "file:" keeps a path from being read as another protocol of the libraries.
    AVDictionary* options = openOptions();
    const int status = avformat_open_input(&opened, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (status < 0) {
        const bool missing = status == AVERROR(ENOENT) || status == AVERROR(EACCES);
        return std::unexpected(
            movieError(missing ? NSFileNoSuchFileError : NSFileReadCorruptFileError, libraryMessage(status)));
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    return readOpened(*format);
}

std::expected<CGMovieInfo, NSError> CGMovieReadData(const NSData& data) {
    quietLibraries();
    if (data.empty())
        return std::unexpected(movieError(NSFileReadCorruptFileError, "no bytes"));
    MemoryInput input{&data, 0};
    constexpr int kBufferSize = 64 * 1024;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    if (!buffer)
        return std::unexpected(movieError(NSFileReadUnknownError, "out of memory"));
    std::unique_ptr<AVIOContext, IOCloser> io(
        avio_alloc_context(buffer, kBufferSize, 0, &input, &MemoryInput::read, nullptr, &MemoryInput::seek));
    if (!io) {
        av_free(buffer);
        return std::unexpected(movieError(NSFileReadUnknownError, "out of memory"));
    }
    AVFormatContext* opened = avformat_alloc_context();
    if (!opened)
        return std::unexpected(movieError(NSFileReadUnknownError, "out of memory"));
    opened->pb = io.get();
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = openOptions();
    const int status = avformat_open_input(&opened, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (status < 0)
        return std::unexpected(movieError(NSFileReadCorruptFileError, libraryMessage(status)));
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    auto result = readOpened(*format);
    format.reset(); // before the input it reads from goes
    return result;
}
