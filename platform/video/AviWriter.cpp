/*
 * Encodes pictures drawn by a callback to MJPEG and samples made by another to 16-bit PCM, and
 * muxes both into one AVI. WriteAvi sets up the streams and encoders first, because the file
 * header is written from their parameters. It then handles one picture at a time, followed by the
 * sound that belongs to it. Both go through Output::Encode, which shares a single packet between
 * the streams. At the end the encoders are flushed before the trailer is written.
 */
#include "platform/video/AviWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <vector>

namespace Platform {

namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// Owns the libav objects of one run, so an early return in WriteAvi frees whatever exists by then.
// The two streams belong to format and go with it.
struct Output {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  AVFrame* picture = nullptr;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;

  ~Output() {
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&sound);
    av_frame_free(&picture);
    avcodec_free_context(&audio);
    avcodec_free_context(&video);
    if (format) {
      // The I/O handle hangs off format, so it has to be closed before format is freed.
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // Sends frame (null: the end) to the encoder and writes what comes out.
  int Encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
    int ret = avcodec_send_frame(codec, frame);
    while (ret >= 0) {
      ret = avcodec_receive_packet(codec, packet);
      // EAGAIN means the encoder wants another frame and EOF that the flush is complete; both
      // count as success. Draining after every send keeps the encoder ready for the next one.
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
      if (ret < 0) return ret;
      // The encoder stamps packets in its own time base, while the muxer may have chosen another
      // for the stream when the header was written.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      ret = av_interleaved_write_frame(format, packet);
    }
    return ret;
  }
};

// The outcome is in ret, not in the pointer: a context that failed to open is still returned, so
// that Output frees it. Null comes back only when there is no encoder or no context.
AVCodecContext* OpenEncoder(AVCodecID id, const std::function<void(AVCodecContext*)>& setup, AVFormatContext* format,
                            AVStream* stream, int* ret) {
  const AVCodec* codec = avcodec_find_encoder(id);
  AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!context) {
    *ret = AVERROR_ENCODER_NOT_FOUND;
    return nullptr;
  }
  setup(context);
  context->flags |= AV_CODEC_FLAG_BITEXACT;
  if (format->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  *ret = avcodec_open2(context, codec, nullptr);
  if (*ret >= 0) *ret = avcodec_parameters_from_context(stream->codecpar, context);
  stream->time_base = context->time_base;
  return context;
}

}  // namespace

bool WriteAvi(const std::string& path, const AviSpec& spec, const AviDrawFrame& draw, const AviMakeSound& sound,
              std::string* error) {
  // This level holds for the whole process, not just for this call.
  av_log_set_level(AV_LOG_ERROR);
  auto fail = [error](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  // rateNum is a divisor in the sample counts below, so zero must be stopped here.
  if (spec.width == 0 || spec.height == 0 || spec.rateNum <= 0 || spec.rateDen <= 0 || spec.frames == 0)
    return fail("bad shape");
  Output out;
  int ret = avformat_alloc_output_context2(&out.format, nullptr, "avi", path.c_str());
  if (ret < 0) return fail(AvError(ret));
  // The same input writes the same bytes (no library versions in the file).
  out.format->flags |= AVFMT_FLAG_BITEXACT;
  out.videoStream = avformat_new_stream(out.format, nullptr);
  out.video = OpenEncoder(
      AV_CODEC_ID_MJPEG,
      [&](AVCodecContext* c) {
        c->width = static_cast<int>(spec.width);
        c->height = static_cast<int>(spec.height);
        // One tick is one picture, so the frame index serves as its timestamp; at 30000/1001 a
        // tick lasts 1001/30000 s.
        c->time_base = AVRational{spec.rateDen, spec.rateNum};
        c->framerate = AVRational{spec.rateNum, spec.rateDen};
        c->pix_fmt = AV_PIX_FMT_YUVJ420P;
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * spec.quality;
      },
      out.format, out.videoStream, &ret);
  if (ret < 0) return fail(AvError(ret));
  out.videoStream->avg_frame_rate = AVRational{spec.rateNum, spec.rateDen};
  const int64_t totalSamples =
      av_rescale(spec.frames, static_cast<int64_t>(spec.audioRate) * spec.rateDen, spec.rateNum);
  if (spec.audioRate > 0) {
    out.audioStream = avformat_new_stream(out.format, nullptr);
    out.audio = OpenEncoder(
        AV_CODEC_ID_PCM_S16LE,
        [&](AVCodecContext* c) {
          c->sample_fmt = AV_SAMPLE_FMT_S16;
          c->sample_rate = static_cast<int>(spec.audioRate);
          av_channel_layout_default(&c->ch_layout, spec.audioChannels);
          c->time_base = AVRational{1, static_cast<int>(spec.audioRate)};
        },
        out.format, out.audioStream, &ret);
    if (ret < 0) return fail(AvError(ret));
  }
  // Opened only after the encoders are, so a setup failure leaves an existing file at path
  // untouched.
  ret = avio_open(&out.format->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (ret < 0) return fail(AvError(ret));
  ret = avformat_write_header(out.format, nullptr);
  if (ret < 0) return fail(AvError(ret));

  out.packet = av_packet_alloc();
  out.picture = av_frame_alloc();
  out.picture->format = AV_PIX_FMT_YUVJ420P;
  out.picture->width = static_cast<int>(spec.width);
  out.picture->height = static_cast<int>(spec.height);
  if (av_frame_get_buffer(out.picture, 0) < 0) return fail("out of memory");
  out.scaler = sws_getContext(out.picture->width, out.picture->height, AV_PIX_FMT_BGRA, out.picture->width,
                              out.picture->height, AV_PIX_FMT_YUVJ420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!out.scaler) return fail("no picture conversion");
  std::vector<uint8_t> bgra(static_cast<size_t>(spec.width) * spec.height * 4);
  std::vector<int16_t> samples;
  int64_t samplesDone = 0;
  for (uint32_t i = 0; i < spec.frames; ++i) {
    // The buffer is reused, so pixels that draw leaves alone keep the previous picture's values.
    draw(i, bgra.data());
    // The encoder may still hold a reference to the last picture; in that case this gives the
    // frame a buffer of its own.
    if (av_frame_make_writable(out.picture) < 0) return fail("out of memory");
    const uint8_t* source[1] = {bgra.data()};
    const int sourceStride[1] = {static_cast<int>(spec.width * 4)};
    sws_scale(out.scaler, source, sourceStride, 0, out.picture->height, out.picture->data, out.picture->linesize);
    out.picture->pts = i;
    out.picture->quality = out.video->global_quality;
    ret = out.Encode(out.video, out.videoStream, out.picture);
    if (ret < 0) return fail(AvError(ret));
    if (!out.audio) continue;
    // The sound up to the end of this frame.
    const int64_t until = av_rescale(i + 1, static_cast<int64_t>(spec.audioRate) * spec.rateDen, spec.rateNum);
    // Counting from the start instead of adding a fixed amount keeps rounding from piling up. At
    // 44100 Hz and 30000/1001 a picture spans 1471.47 samples: until runs 1471, 2943, 4414, giving
    // counts of 1471, 1472, 1471.
    const int count = static_cast<int>(std::min(until, totalSamples) - samplesDone);
    // With fewer samples than pictures a second, some pictures get none; samplesDone stays put and
    // a later picture picks them up.
    if (count <= 0) continue;
    // The count varies and the encoder may keep a reference, so each block gets a new frame.
    av_frame_free(&out.sound);
    out.sound = av_frame_alloc();
    out.sound->format = AV_SAMPLE_FMT_S16;
    out.sound->sample_rate = static_cast<int>(spec.audioRate);
    av_channel_layout_copy(&out.sound->ch_layout, &out.audio->ch_layout);
    out.sound->nb_samples = count;
    if (av_frame_get_buffer(out.sound, 0) < 0) return fail("out of memory");
    sound(samplesDone, reinterpret_cast<int16_t*>(out.sound->data[0]), static_cast<uint32_t>(count));
    // The audio time base is one sample, so the position of the first sample is the timestamp.
    out.sound->pts = samplesDone;
    samplesDone += count;
    ret = out.Encode(out.audio, out.audioStream, out.sound);
    if (ret < 0) return fail(AvError(ret));
  }
  // A null frame makes the encoder give up the packets it still holds, which must be written
  // before the trailer completes the file.
  ret = out.Encode(out.video, out.videoStream, nullptr);
  if (ret >= 0 && out.audio) ret = out.Encode(out.audio, out.audioStream, nullptr);
  if (ret < 0) return fail(AvError(ret));
  ret = av_write_trailer(out.format);
  if (ret < 0) return fail(AvError(ret));
  return true;
}

}  // namespace Platform
