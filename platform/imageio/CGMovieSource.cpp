/*
 * Reads a movie's duration, shown size and first decodable picture through FFmpeg, whose libraries
 * are opened at run time rather than linked. Both public readers first check that the libraries
 * loaded, then wrap their source, an open file or bytes in memory, in an input struct with read
 * and seek callbacks. readThrough builds the library's I/O and format contexts on those callbacks,
 * and readOpened picks the streams and decodes until one frame comes out. The table of function
 * pointers is the one shared state: it is filled once, and the calls made through ff() rely on
 * that earlier check.
 */
#include "imageio/CGMovieSource.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSPlainFile.h"
#include "imageio/CGImageRowScaler.h"
#include "imageio/CGImageSource.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// FFmpeg's libraries bring well over a hundred more libraries with them, whose loading and
// symbol binding were most of the start of every program linking this one, though few runs read
// a movie. They are opened the first time a movie is read, at the versions the headers above
// describe, and stay open.
#define VELLOE_MOVIE_STRINGIFY(x) #x
// The extra step through VELLOE_MOVIE_STRINGIFY lets `major` expand before it is quoted: a version
// macro defined as 58 gives "libavutil.so.58", not the macro's own name.
#define VELLOE_MOVIE_SONAME(name, major) "lib" name ".so." VELLOE_MOVIE_STRINGIFY(major)
// One list drives both the pointer members and their lookup, so a function called through ff() has
// to be entered here. The first argument must equal a name in the table of loadMovieLibraries,
// since the handle is found by it.
#define VELLOE_MOVIE_FUNCTIONS(X)                                                                            \
    X(avutil, av_strerror)                                                                                   \
    X(avutil, av_log_set_level)                                                                              \
    X(avutil, av_malloc)                                                                                     \
    X(avutil, av_free)                                                                                       \
    X(avutil, av_freep)                                                                                      \
    X(avutil, av_dict_set)                                                                                   \
    X(avutil, av_dict_free)                                                                                  \
    X(avutil, av_frame_alloc)                                                                                \
    X(avutil, av_frame_free)                                                                                 \
    X(swscale, sws_getContext)                                                                               \
    X(swscale, sws_scale)                                                                                    \
    X(swscale, sws_freeContext)                                                                              \
    X(avcodec, avcodec_alloc_context3)                                                                       \
    X(avcodec, avcodec_free_context)                                                                         \
    X(avcodec, avcodec_parameters_to_context)                                                                \
    X(avcodec, avcodec_open2)                                                                                \
    X(avcodec, avcodec_send_packet)                                                                          \
    X(avcodec, avcodec_receive_frame)                                                                        \
    X(avcodec, av_packet_alloc)                                                                              \
    X(avcodec, av_packet_free)                                                                               \
    X(avcodec, av_packet_unref)                                                                              \
    X(avformat, avformat_alloc_context)                                                                      \
    X(avformat, avformat_open_input)                                                                         \
    X(avformat, avformat_close_input)                                                                        \
    X(avformat, avformat_find_stream_info)                                                                   \
    X(avformat, av_find_best_stream)                                                                         \
    X(avformat, av_guess_sample_aspect_ratio)                                                                \
    X(avformat, av_read_frame)                                                                               \
    X(avformat, avio_alloc_context)                                                                          \
    X(avformat, avio_context_free)

// Each pointer takes its type from the FFmpeg header's declaration, so calls are checked as direct
// ones would be. The leading :: is needed because the member bears the same name as the global
// function.
struct MovieLibraries {
#define VELLOE_MOVIE_MEMBER(library, function) decltype(&::function) function = nullptr;
    VELLOE_MOVIE_FUNCTIONS(VELLOE_MOVIE_MEMBER)
#undef VELLOE_MOVIE_MEMBER
};

// When `failure` is not empty the pointers may be partly null, because loading stops at the first
// problem; nothing may be called through them then.
struct LoadedMovieLibraries {
    MovieLibraries functions;
    std::string failure; // empty when every function was found
};

LoadedMovieLibraries loadMovieLibraries() {
    LoadedMovieLibraries loaded;
    struct Library {
        const char* name;
        const char* soname;
        void* handle = nullptr;
    };
    // Each after the ones it needs.
    Library libraries[] = {
        {"avutil", VELLOE_MOVIE_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR)},
        {"swscale", VELLOE_MOVIE_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR)},
        {"avcodec", VELLOE_MOVIE_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR)},
        {"avformat", VELLOE_MOVIE_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR)},
    };
    for (auto& library : libraries) {
        // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, rather than in
        // the middle of a read. RTLD_LOCAL keeps the libraries' symbols out of the lookups of
        // other modules, so they are reached through the handle.
        library.handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
        if (!library.handle) {
            // dlerror may answer null, and building a string from null is undefined; the soname
            // stands in for the reason then.
            const char* reason = dlerror();
            loaded.failure =
                std::string("the movie libraries cannot be loaded: ") + (reason ? reason : library.soname);
            return loaded;
        }
    }
    auto handleOf = [&](std::string_view name) -> void* {
        for (const auto& library : libraries)
            if (name == library.name)
                return library.handle;
        return nullptr;
    };
// The `return` in this macro leaves loadMovieLibraries itself, so the first missing function ends
// the loading with its name in `failure`.
#define VELLOE_MOVIE_LOOKUP(library, function)                                                               \
    loaded.functions.function =                                                                              \
        reinterpret_cast<decltype(&::function)>(dlsym(handleOf(#library), #function));                       \
    if (!loaded.functions.function) {                                                                        \
        loaded.failure = "the movie libraries lack " #function;                                              \
        return loaded;                                                                                       \
    }
    VELLOE_MOVIE_FUNCTIONS(VELLOE_MOVIE_LOOKUP)
#undef VELLOE_MOVIE_LOOKUP
    // The libraries write their own diagnostics to stderr; a movie from outside is no reason to.
    loaded.functions.av_log_set_level(AV_LOG_QUIET);
    return loaded;
}

const LoadedMovieLibraries& movieLibraries() {
    // A function-local static is initialised once even when several threads arrive together. A
    // failure is kept as well: later reads get the same message and loading is not tried again in
    // this process.
    static const LoadedMovieLibraries loaded = loadMovieLibraries();
    return loaded;
}

// The functions, once movieLibraries() has loaded them (checked where a read starts).
const MovieLibraries& ff() {
    return movieLibraries().functions;
}

// Packets read while looking for the first picture (a few seconds of most movies).
constexpr int kMaximumPacketsForPoster = 2000;
// The widest a poster is kept: as wide as a note shows a picture.
constexpr size_t kMaximumPosterWidth = 2048;

NSError movieError(int64_t code, const std::string& reason) {
    return NSError(NSCocoaErrorDomain, code, NSDictionary{{NSLocalizedFailureReasonErrorKey, NSAny(reason)}});
}

// Calls through ff(), so it may be used only after the libraries have loaded; a loading failure is
// reported with its own text instead.
std::string libraryMessage(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff().av_strerror(status, text, sizeof text);
    return text;
}

// Bytes in memory as the libraries' input.
// A movie file read through its opened descriptor, at the length it had when it was opened.
// The movie library's seek over a source of a known length: the new position, or its size asked.
int64_t seekWithin(int64_t& position, int64_t length, int64_t offset, int whence) {
    // A question about the size answers without moving the position.
    if (whence == AVSEEK_SIZE)
        return length;
    int64_t target = offset;
    // AVSEEK_FORCE may be combined with the origin, so it is masked off before comparing. With a
    // length of 1000 and a position of 200, SEEK_CUR +300 gives 500 and SEEK_END -100 gives 900;
    // any other origin counts from the start.
    if ((whence & ~AVSEEK_FORCE) == SEEK_CUR)
        target = position + offset;
    else if ((whence & ~AVSEEK_FORCE) == SEEK_END)
        target = length + offset;
    // The end itself is a valid target, and the next read there reports the end of the file. A
    // refused target, such as 1001 of 1000, leaves the position as it was.
    if (target < 0 || target > length)
        return AVERROR(EINVAL);
    position = target;
    return target;
}

// The `opaque` pointer handed to the callbacks is this struct. It borrows the file, which must
// stay open until the contexts reading through it are closed. The position is kept here because
// pread neither uses nor moves the descriptor's own offset.
struct FileInput {
    const NSPlainFile* file = nullptr;
    int64_t position = 0;

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* input = static_cast<FileInput*>(opaque);
        // Bytes appended after opening are never served. A file of 70,000 bytes read with a buffer
        // of 65,536 gives 65,536, then 4,464, then the end.
        const int64_t left = static_cast<int64_t>(input->file->stamp().length) - input->position;
        // The library expects AVERROR_EOF at the end, not a count of 0.
        if (left <= 0)
            return AVERROR_EOF;
        const auto wanted = static_cast<size_t>(std::min<int64_t>(left, size));
        ssize_t n;
        // A signal can interrupt the read before any byte arrives; that is no error of the file,
        // so the read is repeated.
        do
            n = ::pread(input->file->fd(), buffer, wanted, static_cast<off_t>(input->position));
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR_EOF; // cut short while it was read: the check at the end says so
        // pread may give fewer bytes than wanted. Advancing by what actually came lets the next
        // call carry on at the right place.
        input->position += n;
        return static_cast<int>(n);
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* input = static_cast<FileInput*>(opaque);
        const int64_t length = static_cast<int64_t>(input->file->stamp().length);
        return seekWithin(input->position, length, offset, whence);
    }
};

// The counterpart of FileInput for bytes already in memory, with the same two callbacks so that
// readThrough can take either. The data is borrowed and must outlive the read.
struct MemoryInput {
    const NSData* data = nullptr;
    int64_t position = 0;

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* input = static_cast<MemoryInput*>(opaque);
        const int64_t left = static_cast<int64_t>(input->data->length()) - input->position;
        if (left <= 0)
            return AVERROR_EOF;
        // The minimum is taken in 64 bits, so data longer than an int can hold is not truncated
        // first; the result is at most `size` and so fits an int.
        const int count = static_cast<int>(std::min<int64_t>(left, size));
        std::memcpy(buffer, input->data->data() + input->position, static_cast<size_t>(count));
        input->position += count;
        return count;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* input = static_cast<MemoryInput*>(opaque);
        const int64_t length = static_cast<int64_t>(input->data->length());
        return seekWithin(input->position, length, offset, whence);
    }
};

// FFmpeg's freeing functions take the address of a pointer and set it to null. The by-value
// parameter gives them a local one to clear, as unique_ptr passes just the pointer.
struct FormatCloser {
    void operator()(AVFormatContext* context) const { ff().avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { ff().avcodec_free_context(&context); }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { ff().av_packet_free(&packet); }
};
struct FrameCloser {
    void operator()(AVFrame* frame) const { ff().av_frame_free(&frame); }
};
struct IOCloser {
    void operator()(AVIOContext* io) const {
        // The buffer is freed through the context, not through the pointer first allocated,
        // because the library may have replaced it meanwhile. avio_context_free does not release
        // it, so this has to come first.
        if (io)
            ff().av_freep(&io->buffer);
        ff().avio_context_free(&io);
    }
};

// Seconds, from the container if it states a duration, else from the video stream, else 0. The
// container counts in AV_TIME_BASE units, so 12,500,000 is 12.5 s; a stream counts in its own time
// base, so 450,000 ticks of 1/90000 are 5 s.
double durationOf(const AVFormatContext& format, const AVStream* video) {
    if (format.duration > 0 && format.duration != AV_NOPTS_VALUE)
        return static_cast<double>(format.duration) / AV_TIME_BASE;
    if (video && video->duration > 0 && video->duration != AV_NOPTS_VALUE)
        return static_cast<double>(video->duration) * av_q2d(video->time_base);
    return 0;
}

// The frame as RGBA pixels, at most kCGMovieMaximumFrameSide on a side, scaled down as an image
// is for a note (no wider than it is shown, within half the decode budget).
std::shared_ptr<CGImage> imageOfFrame(const AVFrame& frame) {
    // The decoder sets the frame's size itself, and it may differ from the stream parameters
    // readOpened checked, so the range is tested again before any size is computed from it.
    if (frame.width <= 0 || frame.height <= 0 || frame.width > kCGMovieMaximumFrameSide ||
        frame.height > kCGMovieMaximumFrameSide)
        return nullptr;
    // Half the budget is 8,000,000 pixels. At the full width of 2048 that is reached at a height
    // of about 3,906, so the budget matters for tall frames and the width for ordinary ones.
    const auto [width, height] = imageio_detail::fittedSize(
        size_t(frame.width), size_t(frame.height), kMaximumPosterWidth, 0, kCGImageDecodePixelBudget / 2);
    // Scaling and conversion from the decoder's own pixel format to RGBA happen in one pass.
    SwsContext* scaler =
        ff().sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), int(width),
                            int(height), AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return nullptr;
    // Rows are packed without padding: a 2048 by 1152 poster has a stride of 8,192 bytes and takes
    // 9,437,184 in all. RGBA is a single plane, so the other three entries stay empty.
    std::vector<uint8_t> pixels(width * height * 4);
    uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {int(width) * 4, 0, 0, 0};
    const int rows = ff().sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
    // Released before the result is judged, so both ways out have freed it.
    ff().sws_freeContext(scaler);
    // sws_scale answers the number of rows written; a picture with fewer is dropped rather than
    // shown partly blank.
    if (rows != int(height))
        return nullptr;
    return CGImage::make(width, height, std::move(pixels));
}

// An error comes back for unreadable streams, for neither pictures nor sound, or for a frame size
// out of range. Later failures, in setting up the decoder or finding a frame, still return the
// duration and size, with posterFrame left unset.
std::expected<CGMovieInfo, NSError> readOpened(AVFormatContext& format) {
    if (int status = ff().avformat_find_stream_info(&format, nullptr); status < 0)
        return std::unexpected(
            movieError(NSFileReadCorruptFileError, "no streams: " + libraryMessage(status)));
    const AVCodec* decoder = nullptr;
    const int videoIndex = ff().av_find_best_stream(&format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    // No decoder is asked for here: the sound is not played, its presence alone makes a file
    // without pictures acceptable.
    const bool hasAudio = ff().av_find_best_stream(&format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    if (videoIndex < 0 && !hasAudio)
        return std::unexpected(movieError(NSFileReadCorruptFileError, "neither pictures nor sound"));
    AVStream* video = videoIndex >= 0 ? format.streams[videoIndex] : nullptr;

    CGMovieInfo info;
    info.duration = std::max(0.0, durationOf(format, video));
    // Sound alone: the duration is all there is to tell.
    if (!video)
        return info;
    const AVCodecParameters& parameters = *video->codecpar;
    // Tested before a decoder is set up, so a file claiming a huge frame is refused before
    // anything is decoded at that size.
    if (parameters.width <= 0 || parameters.height <= 0 || parameters.width > kCGMovieMaximumFrameSide ||
        parameters.height > kCGMovieMaximumFrameSide)
        return std::unexpected(movieError(NSFileReadCorruptFileError, "the frame size is out of range"));
    double width = parameters.width;
    // Pixels need not be square, so the width is stretched to the shape shown: 720 by 576 with an
    // aspect of 16:15 becomes 768 by 576. An unknown aspect has a zero numerator and leaves the
    // width alone.
    const AVRational aspect = ff().av_guess_sample_aspect_ratio(&format, video, nullptr);
    if (aspect.num > 0 && aspect.den > 0)
        width = width * aspect.num / aspect.den;
    info.pixelSize = NSMakeSize(std::round(width), parameters.height);
    if (!decoder)
        return info; // a picture format this build cannot decode: duration and size only

    std::unique_ptr<AVCodecContext, CodecCloser> codec(ff().avcodec_alloc_context3(decoder));
    if (!codec || ff().avcodec_parameters_to_context(codec.get(), &parameters) < 0)
        return info;
    // Decoding frames on several threads delays the output by some packets, which gains nothing
    // when a single picture is wanted.
    codec->thread_count = 1;
    if (ff().avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return info;
    std::unique_ptr<AVPacket, PacketCloser> packet(ff().av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(ff().av_frame_alloc());
    if (!packet || !frame)
        return info;
    // True means that the decoder delivered a frame, even if imageOfFrame could not turn it into
    // an image; the search ends at the first frame either way.
    auto receive = [&]() -> bool {
        if (ff().avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            info.posterFrame = imageOfFrame(*frame);
            return true;
        }
        return false;
    };
    // Packets of every stream count towards the limit, sound included, so a file with little video
    // in it still ends the search.
    for (int read = 0; read < kMaximumPacketsForPoster; ++read) {
        if (ff().av_read_frame(&format, packet.get()) < 0)
            break;
        // Noted before av_packet_unref, which resets the packet's fields, stream_index among them.
        const bool ours = packet->stream_index == videoIndex;
        // The status is ignored on purpose of the loop's flow: a packet the decoder rejects yields
        // no frame, and the next one is tried.
        if (ours)
            ff().avcodec_send_packet(codec.get(), packet.get());
        // Releases the packet's data on every round, whichever stream it belongs to, before
        // av_read_frame fills the packet again.
        ff().av_packet_unref(packet.get());
        if (ours && receive())
            return info;
    }
    // Decoders may hold pictures back to put them in display order, so a very short movie can
    // reach its end with its first frame still inside. A null packet tells the decoder that no
    // more input follows and makes it give up that frame.
    ff().avcodec_send_packet(codec.get(), nullptr); // drain what the decoder holds
    receive();
    return info;
}

// Only containers of single movie files: playlist and concatenation formats would open other
// files or addresses named inside a file from outside.
constexpr const char* kMovieFormats =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpeg,mpegts,ogg,flv,asf,wav,mp3,aac,flac,mjpeg";

// Options for opening: no protocol but local files, only the containers above.
AVDictionary* openOptions() {
    // The first av_dict_set allocates the dictionary; the caller owns it and frees it with
    // av_dict_free.
    AVDictionary* options = nullptr;
    ff().av_dict_set(&options, "protocol_whitelist", "file", 0);
    ff().av_dict_set(&options, "format_whitelist", kMovieFormats, 0);
    return options;
}

} // namespace

namespace {

// The libraries read through `input` (a MemoryInput or a FileInput), never opening a file of their own.
template <class Input> std::expected<CGMovieInfo, NSError> readThrough(Input& input) {
    constexpr int kBufferSize = 64 * 1024;
    // The buffer must come from the library's allocator, since the library may free or replace it
    // itself.
    auto* buffer = static_cast<uint8_t*>(ff().av_malloc(kBufferSize));
    if (!buffer)
        return std::unexpected(movieError(NSFileReadUnknownError, "out of memory"));
    std::unique_ptr<AVIOContext, IOCloser> io(
        ff().avio_alloc_context(buffer, kBufferSize, 0, &input, &Input::read, nullptr, &Input::seek));
    // Until the context exists nothing else owns the buffer, so it is freed by hand here;
    // afterwards IOCloser does it.
    if (!io) {
        ff().av_free(buffer);
        return std::unexpected(movieError(NSFileReadUnknownError, "out of memory"));
    }
    AVFormatContext* opened = ff().avformat_alloc_context();
    if (!opened)
        return std::unexpected(movieError(NSFileReadUnknownError, "out of memory"));
    // With `pb` set before opening, the library reads through the callbacks and needs no path,
    // hence the null name below. The custom I/O flag leaves `pb` to its owner when the format is
    // closed.
    opened->pb = io.get();
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = openOptions();
    // On failure this call frees the context and clears `opened`, so the closer takes ownership
    // only after success. It also replaces `options` with the entries it did not use, which are
    // freed on both paths.
    const int status = ff().avformat_open_input(&opened, nullptr, nullptr, &options);
    ff().av_dict_free(&options);
    if (status < 0)
        return std::unexpected(movieError(NSFileReadCorruptFileError, libraryMessage(status)));
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    auto result = readOpened(*format);
    format.reset(); // before the input it reads from goes
    return result;
}

} // namespace

std::expected<CGMovieInfo, NSError> CGMovieReadURL(const NSURL& fileURL) {
    // This comes before any other step because everything behind ff() depends on it; a machine
    // without the libraries gets an error instead of a call through a null pointer.
    if (const auto& libraries = movieLibraries(); !libraries.failure.empty())
        return std::unexpected(movieError(NSFileReadUnknownError, libraries.failure));
    if (!fileURL.isFileURL())
        return std::unexpected(movieError(NSFileNoSuchFileError, "not a file"));
    // Opened as every file is (a pipe or a device in its place is refused, not waited on), and
    // read through its descriptor piece by piece: a movie is not read whole to find its poster.
    auto file = NSPlainFile::open(fileURL.path(), {});
    if (!file) {
        // A missing file keeps its own code so that callers can tell it from one that exists but
        // is refused or unreadable.
        const auto refusal = NSPlainFileRefusalOf(file.error());
        return std::unexpected(movieError(refusal == NSPlainFileRefusal::Missing ? NSFileNoSuchFileError
                                                                                 : NSFileReadUnknownError,
                                          NSFileErrorReason(file.error())));
    }
    if (file->stamp().length == 0)
        return std::unexpected(movieError(NSFileReadCorruptFileError, "no bytes"));
    // Input and file both live on this stack frame; that suffices because readThrough closes its
    // contexts before it returns.
    FileInput input{&*file, 0};
    auto result = readThrough(input);
    // Asked after a successful read, since its parts may come from different states of the file. A
    // failed read keeps its own reason.
    if (result && !file->unchanged())
        return std::unexpected(movieError(NSFileReadCorruptFileError, "changed while it was read"));
    return result;
}

// The same path as for a file, without the check for changes; `data` is borrowed for the length of
// the call.
std::expected<CGMovieInfo, NSError> CGMovieReadData(const NSData& data) {
    if (const auto& libraries = movieLibraries(); !libraries.failure.empty())
        return std::unexpected(movieError(NSFileReadUnknownError, libraries.failure));
    if (data.empty())
        return std::unexpected(movieError(NSFileReadCorruptFileError, "no bytes"));
    MemoryInput input{&data, 0};
    return readThrough(input);
}
