/*
 * Encodes a one-colour movie with the FFmpeg libraries and muxes it into an MP4 file. The steps
 * depend on their order: the encoder is opened before its parameters are copied to the stream, the
 * header is written before any packet, and the encoder is flushed before the trailer. Owners
 * release the library objects on every return, though an early failure can leave a partial file
 * behind.
 */
#include "TestMovie.h"
#include <algorithm>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

bool writeTestMovie(const std::string& path, int width, int height, int frames, int fps, uint8_t red,
                    uint8_t green, uint8_t blue) {
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "mp4", path.c_str()) < 0)
        return false;
    // Freeing the context does not close its output file, so that comes first; pb is still null if
    // the file was never opened. Being declared first, this owner is destroyed last.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> formatOwner(format, [](AVFormatContext* f) {
        if (f->pb)
            avio_closep(&f->pb);
        avformat_free_context(f);
    });
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!encoder)
        return false;
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> codecOwner(
        codec, [](AVCodecContext* c) { avcodec_free_context(&c); });
    codec->width = width;
    codec->height = height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per frame lets the frame index serve as the timestamp: at 10 fps, frame 15 is shown
    // at 1.5 seconds.
    codec->time_base = AVRational{1, fps};
    codec->framerate = AVRational{fps, 1};
    codec->gop_size = 10;
    // MP4 stores the codec's headers once for the whole file, and the encoder must know this
    // before it is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(codec, encoder, nullptr) < 0)
        return false;
    avcodec_parameters_from_context(stream->codecpar, codec);
    // This is only a request. Writing the header may pick another time base, which is why packets
    // are rescaled later.
    stream->time_base = codec->time_base;
    if (avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
        return false;
    if (avformat_write_header(format, nullptr) < 0)
        return false;

    // The colour in YUV (BT.601, limited range).
    const int y = (66 * red + 129 * green + 25 * blue + 128) / 256 + 16;
    // For (220, 30, 30) the three formulas give y = 91, u = 101 and v = 211. Integer division
    // truncates toward zero, so the -7092 in u becomes -27, not -28.
    const int u = (-38 * red - 74 * green + 112 * blue + 128) / 256 + 128;
    const int v = (112 * red - 94 * green - 18 * blue + 128) / 256 + 128;
    AVFrame* frame = av_frame_alloc();
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frameOwner(frame, [](AVFrame* f) { av_frame_free(&f); });
    frame->format = codec->pix_fmt;
    frame->width = width;
    frame->height = height;
    // Format and size must be set by now, as the buffer is laid out from them.
    if (av_frame_get_buffer(frame, 0) < 0)
        return false;
    AVPacket* packet = av_packet_alloc();
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packetOwner(packet,
                                                               [](AVPacket* p) { av_packet_free(&p); });
    // The loop ends when the encoder wants more input or is finished. Writing takes over the
    // packet's data and leaves it blank, so one packet serves throughout.
    auto drain = [&] {
        while (avcodec_receive_packet(codec, packet) == 0) {
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(format, packet);
        }
    };
    for (int index = 0; index < frames; ++index) {
        // The encoder may still hold the previous picture's buffer; this copies it if so.
        av_frame_make_writable(frame);
        for (int row = 0; row < height; ++row)
            std::fill_n(frame->data[0] + row * frame->linesize[0], width, static_cast<uint8_t>(y));
        // Colour planes have half the width and height in 4:2:0. Rows are stepped by linesize,
        // which can exceed the width through padding.
        for (int row = 0; row < height / 2; ++row) {
            std::fill_n(frame->data[1] + row * frame->linesize[1], width / 2, static_cast<uint8_t>(u));
            std::fill_n(frame->data[2] + row * frame->linesize[2], width / 2, static_cast<uint8_t>(v));
        }
        frame->pts = index;
        if (avcodec_send_frame(codec, frame) < 0)
            return false;
        drain();
    }
    // A null frame tells the encoder that no more are coming, so the second drain collects what it
    // held back.
    avcodec_send_frame(codec, nullptr);
    drain();
    // The trailer holds the index players need; without it the MP4 cannot be read.
    return av_write_trailer(format) == 0;
}
