/*
 * Plays AVI files through libav: pictures are decoded by frame number into BGRA, sound as a
 * forward stream of interleaved 16-bit samples. OpenStreams sets up a video and an audio side,
 * each with a demuxer of its own over the same path or bytes, so reading one does not move the
 * other. SeekFrame decodes up to the wanted picture and keeps it, and ConvertFrame then scales it
 * into the caller's rows. ReadAudio empties a buffer that is refilled from the decoder and the
 * resampler. Bytes given to OpenMemory are not copied and must outlive the open file.
 */
#include "platform/video/AviFile.h"

#include "platform/video/AvLibrary.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace Platform {

namespace {

constexpr int kIoBuffer = 32768;
constexpr int64_t kDayUs = 24LL * 3600 * 1000000;

// libav's functions: every call comes after a successful Load in OpenStreams.
const AvFunctions& Av() { return *AvLibrary::Loaded(); }

// Goes through the function table itself, so it may only be called once libav is loaded.
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  Av().av_strerror(code, text, sizeof(text));
  return text;
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// libav's own log lines stay out of the game's output: failures come back
// through the callers' errors.
void QuietLibav() {
  static std::once_flag s_Once;
  std::call_once(s_Once, [] { Av().av_log_set_level(AV_LOG_QUIET); });
}

// A read position over borrowed bytes; pos never exceeds size, which the subtraction in ReadMemory
// relies on.
struct MemoryReader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
};

// libav's read callback. It may return fewer bytes than asked for, but the end must be AVERROR_EOF
// and not 0.
int ReadMemory(void* opaque, uint8_t* buffer, int bytes) {
  MemoryReader& r = *static_cast<MemoryReader*>(opaque);
  const size_t left = r.size - r.pos;
  if (left == 0 || bytes <= 0) return AVERROR_EOF;
  const size_t n = std::min(left, static_cast<size_t>(bytes));
  std::memcpy(buffer, r.data + r.pos, n);
  r.pos += n;
  return static_cast<int>(n);
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  MemoryReader& r = *static_cast<MemoryReader*>(opaque);
  // A question for the size, not a move; the position stays.
  if (whence & AVSEEK_SIZE) return static_cast<int64_t>(r.size);
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(r.pos); break;
    case SEEK_END: base = static_cast<int64_t>(r.size); break;
    default: return AVERROR(EINVAL);
  }
  // Bounding the offset first keeps base + offset from overflowing. With 100 bytes, SEEK_END and
  // -8 give 92; a target of 100 is allowed, and the next read reports the end.
  if (offset > static_cast<int64_t>(r.size) || offset < -static_cast<int64_t>(r.size)) return AVERROR(EINVAL);
  const int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(r.size)) return AVERROR(EINVAL);
  r.pos = static_cast<size_t>(target);
  return target;
}

// The decoder of a stream, opened with its parameters; null (error set) on failure.
AVCodecContext* OpenDecoder(const AVStream* stream, std::string* error) {
  const AVCodec* codec = Av().avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    SetError(error, "no decoder for " + std::string(Av().avcodec_get_name(stream->codecpar->codec_id)));
    return nullptr;
  }
  AVCodecContext* context = Av().avcodec_alloc_context3(codec);
  // A failed allocation becomes an error code, so all failures below share one way out.
  int ret = context ? Av().avcodec_parameters_to_context(context, stream->codecpar) : AVERROR(ENOMEM);
  if (ret >= 0) {
    // Decoding stays on one thread, so pictures are not delayed by frame threading.
    context->thread_count = 1;
    context->pkt_timebase = stream->time_base;
    ret = Av().avcodec_open2(context, codec, nullptr);
  }
  if (ret < 0) {
    Av().avcodec_free_context(&context);
    SetError(error, AvError(ret));
    return nullptr;
  }
  return context;
}

}  // namespace

// One demuxer over the file or the bytes, reading the packets of one stream.
struct AviFile::Demuxer {
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  // libav keeps the address of this member for its callbacks, so an open Demuxer must not move. It
  // lives inside Video or Audio on the heap, where moving the owning pointer leaves it in place.
  MemoryReader memory;
  int stream = -1;

  ~Demuxer() { Close(); }

  // With data the bytes are read and the path is ignored; otherwise libav opens the path itself.
  bool Open(const std::string& path, const uint8_t* data, size_t size, std::string* error) {
    format = Av().avformat_alloc_context();
    if (!format) {
      SetError(error, AvError(AVERROR(ENOMEM)));
      return false;
    }
    if (data) {
      memory = MemoryReader{data, size, 0};
      uint8_t* buffer = static_cast<uint8_t*>(Av().av_malloc(kIoBuffer));
      io = buffer ? Av().avio_alloc_context(buffer, kIoBuffer, 0, &memory, ReadMemory, nullptr, SeekMemory) : nullptr;
      if (!io) {
        // No I/O context has taken the buffer over yet, so it is freed here by hand.
        Av().av_free(buffer);
        Av().avformat_free_context(format);
        format = nullptr;
        SetError(error, AvError(AVERROR(ENOMEM)));
        return false;
      }
      format->pb = io;
      // Tells libav that the I/O context is not its own; Close frees it.
      format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // AVI only, and only plain files: a name never reaches another protocol.
    AVDictionary* options = nullptr;
    if (!data) Av().av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int ret = Av().avformat_open_input(&format, data ? nullptr : path.c_str(), Av().av_find_input_format("avi"), &options);
    // libav leaves the options it did not use in the dictionary, so it is freed on success and
    // failure alike.
    Av().av_dict_free(&options);
    if (ret < 0) {
      format = nullptr;  // freed by libav
      SetError(error, AvError(ret));
      // The failed open freed the format context but not the custom I/O context, which goes here.
      Close();
      return false;
    }
    return true;
  }

  // Picks the first stream of the type and drops the packets of all others.
  bool Pick(AVMediaType type) {
    stream = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (stream < 0 && format->streams[i]->codecpar->codec_type == type)
        stream = static_cast<int>(i);
      else
        format->streams[i]->discard = AVDISCARD_ALL;
    }
    return stream >= 0;
  }

  // Valid only after Pick has returned true, as stream is -1 until then.
  AVStream* Stream() const { return format->streams[stream]; }

  // The format context goes first because it still refers to io. The buffer is freed through io,
  // since libav may have replaced the one allocated in Open.
  void Close() {
    if (format) Av().avformat_close_input(&format);
    if (io) {
      Av().av_freep(&io->buffer);
      Av().avio_context_free(&io);
    }
    stream = -1;
  }
};

// The picture side. current is the frame number of picture, -1 before the first. drained means the
// decoder has been told that no more packets come, ended that it has no more pictures to give.
struct AviFile::Video {
  Demuxer demuxer;
  AVCodecContext* decoder = nullptr;
  AVFrame* picture = nullptr;  // the current picture
  AVFrame* scratch = nullptr;
  AVPacket* packet = nullptr;
  AVPacket* held = nullptr;  // the last packet passed over undecoded
  SwsContext* scaler = nullptr;
  std::vector<uint8_t> bounce;  // rows of a padded stride for narrow pictures
  bool intraOnly = false;
  bool drained = false;
  bool ended = false;
  int64_t current = -1;
  int64_t startPts = 0;
  int64_t frames = 0;
  int64_t lengthUs = 0;

  // The free functions accept null, so a Video that OpenStreams gave up half way is released here
  // too. The demuxer, as a member, closes after this body.
  ~Video() {
    Av().sws_freeContext(scaler);
    Av().av_packet_free(&held);
    Av().av_packet_free(&packet);
    Av().av_frame_free(&scratch);
    Av().av_frame_free(&picture);
    Av().avcodec_free_context(&decoder);
  }

  // Frame index of a time stamp; -1 without one.
  int64_t IndexOf(int64_t pts) const {
    // Relies on lengthUs being above 0, which CheckShape ensures before any picture is read.
    if (pts == AV_NOPTS_VALUE) return -1;
    int64_t us = Av().av_rescale_q(pts - startPts, demuxer.Stream()->time_base, AV_TIME_BASE_Q);
    us = std::clamp<int64_t>(us, 0, lengthUs);
    // Rounds to the nearest frame: with 25 frames in 1000000 us, a stamp of 79999 us gives 2499975
    // / 1000000 = 2. CheckShape's limits of a day and 1000 us a frame keep the product below the
    // 64-bit range.
    return (us * frames + lengthUs / 2) / lengthUs;
  }

  // The time of a packet from the file's index by its position (the index
  // names a chunk's header, the packet its data 8 bytes on): after a damaged
  // chunk the demuxer's own count runs behind.
  void TimeFromIndex(AVPacket* p) const {
    if (p->pos < 0) return;
    AVStream* stream = demuxer.Stream();
    // Binary search for the last index entry at or before the packet, which counts on entries in
    // order of position.
    int low = 0, high = Av().avformat_index_get_entries_count(stream) - 1, below = -1;
    while (low <= high) {
      const int mid = low + (high - low) / 2;
      const AVIndexEntry* entry = Av().avformat_index_get_entry(stream, mid);
      if (!entry) return;
      if (entry->pos <= p->pos) {
        below = mid;
        low = mid + 1;
      } else {
        high = mid - 1;
      }
    }
    const AVIndexEntry* entry = below >= 0 ? Av().avformat_index_get_entry(stream, below) : nullptr;
    // Only an exact match counts: for an entry at 5000, a packet at 5000 or 5008 takes its time,
    // while one at 5020 keeps its own.
    if (entry && (p->pos == entry->pos || p->pos == entry->pos + 8)) p->pts = p->dts = entry->timestamp;
  }

  // The next picture from the decoder; false at the end of the stream. With
  // an intra-only codec the packets of frames before target are passed over.
  bool Next(int64_t target) {
    // Asks the decoder first and reads a packet only when it has no picture ready, so the decoder
    // has room for what is sent.
    for (;;) {
      int ret = Av().avcodec_receive_frame(decoder, scratch);
      if (ret == 0) {
        const int64_t index = IndexOf(scratch->best_effort_timestamp);
        // Numbers only ever rise: after picture 7, a missing stamp or one that says 7 again gives
        // 8, while a stamp that says 10 gives 10.
        current = index >= 0 ? std::max(index, current + 1) : current + 1;
        Av().av_frame_unref(picture);
        Av().av_frame_move_ref(picture, scratch);
        return true;
      }
      // A damaged frame is passed over; the stream ends with the decoder's end.
      if (ret == AVERROR_EOF || drained) {
        ended = true;
        return false;
      }
      ret = Av().av_read_frame(demuxer.format, packet);
      // A read error counts as the end of the file, so the pictures gathered so far still come
      // out.
      if (ret < 0) {
        // Nothing was decoded since the last packet passed over: that one
        // is the stream's last picture.
        if (held->size > 0) {
          Av().avcodec_send_packet(decoder, held);
          Av().av_packet_unref(held);
        }
        // The null packet makes the decoder give out the pictures it still holds back.
        Av().avcodec_send_packet(decoder, nullptr);
        drained = true;
        continue;
      }
      if (packet->stream_index != demuxer.stream) {
        Av().av_packet_unref(packet);
        continue;
      }
      TimeFromIndex(packet);
      // Each picture of such a codec stands alone, so earlier ones need no decoding. Going from
      // frame 0 to 100, the packets of 1 to 99 pass through held one after the other and only 100
      // is decoded.
      if (intraOnly) {
        const int64_t index = IndexOf(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
        if (index >= 0 && index < target) {
          Av().av_packet_unref(held);
          Av().av_packet_move_ref(held, packet);
          continue;
        }
      }
      // A packet now goes to the decoder, so the older one must not be decoded after it at the
      // end.
      Av().av_packet_unref(held);
      ret = Av().avcodec_send_packet(decoder, packet);
      Av().av_packet_unref(packet);
      (void)ret;  // a damaged packet is passed over
    }
  }

  void Rewind() {
    // Falls back to the older seek call. When both fail the state stays untouched, and SeekFrame
    // keeps the picture it has.
    if (Av().avformat_seek_file(demuxer.format, demuxer.stream, INT64_MIN, startPts, startPts, 0) < 0 &&
        Av().av_seek_frame(demuxer.format, demuxer.stream, startPts, AVSEEK_FLAG_BACKWARD) < 0)
      return;
    // A decoder that was drained takes no new packets until it is flushed, and pictures from
    // before the seek must not come out after it.
    Av().avcodec_flush_buffers(decoder);
    Av().av_packet_unref(held);
    current = -1;
    drained = ended = false;
  }
};

// The sound side. pending holds converted samples, interleaved, and pendingAt counts single
// samples, not sample frames. rate and channels describe the output and stay fixed while the file
// is open.
struct AviFile::Audio {
  Demuxer demuxer;
  AVCodecContext* decoder = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwrContext* resampler = nullptr;
  AVChannelLayout inLayout{};
  int inRate = 0;
  int inFormat = -1;
  std::vector<int16_t> pending;
  size_t pendingAt = 0;
  uint32_t rate = 0;
  uint32_t channels = 0;
  bool drained = false;
  bool ended = false;

  ~Audio() {
    Av().swr_free(&resampler);
    Av().av_channel_layout_uninit(&inLayout);
    Av().av_packet_free(&packet);
    Av().av_frame_free(&frame);
    Av().avcodec_free_context(&decoder);
  }

  // A resampler for the frame's format (made again when it changes).
  bool Resampler(const AVFrame* f) {
    // Some streams give only a channel count or an invalid layout; the default layout for that
    // count takes its place, for example stereo for two.
    AVChannelLayout layout{};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || Av().av_channel_layout_check(&f->ch_layout) == 0)
      Av().av_channel_layout_default(&layout, std::max(1, f->ch_layout.nb_channels));
    else if (Av().av_channel_layout_copy(&layout, &f->ch_layout) < 0)
      return false;
    if (resampler && inRate == f->sample_rate && inFormat == f->format &&
        Av().av_channel_layout_compare(&inLayout, &layout) == 0) {
      Av().av_channel_layout_uninit(&layout);
      return true;
    }
    Av().swr_free(&resampler);
    Av().av_channel_layout_uninit(&inLayout);
    // Takes over what layout owns, so layout is not released here; the former inLayout had to be
    // released first.
    inLayout = layout;
    inRate = f->sample_rate;
    inFormat = f->format;
    if (inRate <= 0) return false;
    AVChannelLayout out{};
    Av().av_channel_layout_default(&out, static_cast<int>(channels));
    // The output is always 16-bit at the rate and channels set in OpenStreams, so a change of
    // format within the stream does not reach the caller.
    const int ret = Av().swr_alloc_set_opts2(&resampler, &out, AV_SAMPLE_FMT_S16, static_cast<int>(rate), &inLayout,
                                        static_cast<AVSampleFormat>(inFormat), inRate, 0, nullptr);
    Av().av_channel_layout_uninit(&out);
    if (ret < 0 || Av().swr_init(resampler) < 0) {
      Av().swr_free(&resampler);
      return false;
    }
    return true;
  }

  // Converts in (null: what the resampler still holds) into pending.
  void Convert(const AVFrame* in) {
    if (!resampler) return;
    // An upper bound in sample frames, including what the resampler has buffered. With room for
    // 1100 stereo frames pending grows to 2200 samples; if 1024 frames come out it is cut to 2048.
    const int room = Av().swr_get_out_samples(resampler, in ? in->nb_samples : 0);
    if (room <= 0) return;
    pending.resize(static_cast<size_t>(room) * channels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pending.data())};
    const int got = Av().swr_convert(resampler, out, room, in ? const_cast<const uint8_t**>(in->extended_data) : nullptr,
                                in ? in->nb_samples : 0);
    pending.resize(got > 0 ? static_cast<size_t>(got) * channels : 0);
    pendingAt = 0;
  }

  // Fills pending with the next decoded samples; false at the end.
  bool Refill() {
    // Callers come here only when pending is used up, as what it holds is dropped.
    pending.clear();
    pendingAt = 0;
    while (!ended) {
      int ret = Av().avcodec_receive_frame(decoder, frame);
      if (ret == 0) {
        if (Resampler(frame)) Convert(frame);
        Av().av_frame_unref(frame);
        // The resampler may take a frame and give nothing yet; then the next frame is decoded.
        if (!pending.empty()) return true;
        continue;
      }
      if (ret == AVERROR_EOF || drained) {
        // Set before the resampler is emptied, so its last samples are handed out once and the
        // next call returns false.
        ended = true;
        Convert(nullptr);
        return !pending.empty();
      }
      ret = Av().av_read_frame(demuxer.format, packet);
      if (ret < 0) {
        Av().avcodec_send_packet(decoder, nullptr);
        drained = true;
        continue;
      }
      // The result is not looked at: a damaged packet is simply lost and the sound goes on with
      // the next.
      if (packet->stream_index == demuxer.stream) Av().avcodec_send_packet(decoder, packet);
      Av().av_packet_unref(packet);
    }
    return false;
  }
};

AviFile::AviFile() = default;
AviFile::~AviFile() { Close(); }

bool AviFile::Open(const std::string& path, std::string* error) {
  Close();
  m_sPath = path;
  return OpenStreams(error);
}

bool AviFile::OpenMemory(const void* data, size_t size, std::string* error) {
  Close();
  // Loaded before the arguments are checked, because the error text below already comes from
  // libav.
  if (!AvLibrary::Load(error)) return false;
  if (!data || size == 0) {
    SetError(error, AvError(AVERROR_INVALIDDATA));
    return false;
  }
  m_pData = static_cast<const uint8_t*>(data);
  m_uSize = size;
  return OpenStreams(error);
}

// Returns null for a usable shape, else the reason as text. The later arithmetic depends on these
// limits.
const char* AviFile::CheckShape(int64_t width, int64_t height, int64_t frames, int64_t lengthUs) {
  if (width <= 0 || height <= 0) return "no frame size";
  if (width > MAX_SIDE || height > MAX_SIDE) return "frames larger than 4096x4096";
  if (frames <= 0 || frames > MAX_FRAMES) return "impossible frame count";
  if (lengthUs <= 0 || lengthUs > kDayUs) return "impossible length";
  // Refuses more than a thousand frames a second: 2001 frames in 2000000 us leave 999 us each.
  if (lengthUs / frames < 1000) return "impossible frame count";
  return nullptr;
}

// Builds everything in locals and fills the members only at the end, so any early return frees the
// half-made parts and leaves the file closed.
bool AviFile::OpenStreams(std::string* error) {
  if (!AvLibrary::Load(error)) return false;
  QuietLibav();
  auto video = std::make_unique<Video>();
  if (!video->demuxer.Open(m_sPath, m_pData, m_uSize, error)) return false;
  AVFormatContext* format = video->demuxer.format;
  const int info = Av().avformat_find_stream_info(format, nullptr);
  if (info < 0) {
    SetError(error, AvError(info));
    return false;
  }
  if (!video->demuxer.Pick(AVMEDIA_TYPE_VIDEO)) {
    SetError(error, "no video stream");
    return false;
  }
  const AVStream* stream = video->demuxer.Stream();
  const AVCodecParameters* par = stream->codecpar;
  AVRational rate = stream->avg_frame_rate;
  // Without a usable average rate libav's base rate serves instead.
  if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
  const bool rateKnown = rate.num > 0 && rate.den > 0;
  int64_t frames = stream->nb_frames;
  int64_t lengthUs = 0;
  if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE && stream->time_base.num > 0 &&
      stream->time_base.den > 0)
    lengthUs = Av().av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q);
  // Count and length stand in for each other when the rate is known: 10 s at 25 frames a second
  // give 250 frames, and 250 frames give 10000000 us.
  if (frames <= 0 && lengthUs > 0 && rateKnown) frames = Av().av_rescale_q(lengthUs, AV_TIME_BASE_Q, av_inv_q(rate));
  if (lengthUs <= 0 && frames > 0 && rateKnown && frames <= MAX_FRAMES)
    lengthUs = Av().av_rescale(frames, static_cast<int64_t>(rate.den) * AV_TIME_BASE, rate.num);
  if (const char* wrong = CheckShape(par->width, par->height, frames, lengthUs)) {
    SetError(error, wrong);
    return false;
  }
  // Every frame takes a chunk header of 8 bytes in the file at least.
  const int64_t bytes = m_pData ? static_cast<int64_t>(m_uSize) : Av().avio_size(format->pb);
  // A file of 1000 bytes can hold at most 125 frames. An unknown size is not above 0 and skips the
  // test.
  if (bytes > 0 && frames > bytes / 8) {
    SetError(error, "impossible frame count");
    return false;
  }
  video->decoder = OpenDecoder(stream, error);
  if (!video->decoder) return false;
  video->picture = Av().av_frame_alloc();
  video->scratch = Av().av_frame_alloc();
  video->packet = Av().av_packet_alloc();
  video->held = Av().av_packet_alloc();
  if (!video->picture || !video->scratch || !video->packet || !video->held) {
    SetError(error, AvError(AVERROR(ENOMEM)));
    return false;
  }
  const AVCodecDescriptor* descriptor = Av().avcodec_descriptor_get(par->codec_id);
  // Without a descriptor this stays false and every packet is decoded, which is slower but right
  // for any codec.
  video->intraOnly = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
  video->startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  video->frames = frames;
  video->lengthUs = lengthUs;
  // Reading starts over after the probe.
  video->Rewind();

  std::unique_ptr<Audio> audio;
  // A file without sound opens with no audio side, but a sound stream that cannot be set up fails
  // the whole open.
  if (std::any_of(format->streams, format->streams + format->nb_streams,
                  [](const AVStream* s) { return s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO; })) {
    audio = std::make_unique<Audio>();
    if (!audio->demuxer.Open(m_sPath, m_pData, m_uSize, error)) return false;
    if (!audio->demuxer.Pick(AVMEDIA_TYPE_AUDIO)) {
      SetError(error, "no audio stream");
      return false;
    }
    const AVCodecParameters* sound = audio->demuxer.Stream()->codecpar;
    if (sound->sample_rate < 1000 || sound->sample_rate > 192000 || sound->ch_layout.nb_channels <= 0) {
      SetError(error, "impossible sound format");
      return false;
    }
    audio->decoder = OpenDecoder(audio->demuxer.Stream(), error);
    if (!audio->decoder) return false;
    audio->frame = Av().av_frame_alloc();
    audio->packet = Av().av_packet_alloc();
    if (!audio->frame || !audio->packet) {
      SetError(error, AvError(AVERROR(ENOMEM)));
      return false;
    }
    audio->rate = static_cast<uint32_t>(sound->sample_rate);
    // More than two channels are mixed down to stereo by the resampler.
    audio->channels = sound->ch_layout.nb_channels >= 2 ? 2 : 1;
  }

  // par points into the demuxer's format context, which the move does not free, so it can still be
  // read below.
  m_pVideo = std::move(video);
  m_pAudio = std::move(audio);
  m_uWidth = static_cast<uint32_t>(par->width);
  m_uHeight = static_cast<uint32_t>(par->height);
  m_uFrameCount = static_cast<uint32_t>(frames);
  m_iLengthUs = lengthUs;
  return true;
}

// Both readers go before the pointer to the bytes they read. Open and OpenMemory call this first,
// so one object can open several files in turn.
void AviFile::Close() {
  m_pAudio.reset();
  m_pVideo.reset();
  m_sPath.clear();
  m_pData = nullptr;
  m_uSize = 0;
  m_uWidth = m_uHeight = m_uFrameCount = 0;
  m_iLengthUs = 0;
}

bool AviFile::IsOpen() const { return m_pVideo != nullptr; }

bool AviFile::SeekFrame(uint32_t n) {
  if (!m_pVideo) return false;
  Video& v = *m_pVideo;
  // A number past the end means the last frame. CheckShape ensures at least one frame, so the
  // subtraction cannot wrap.
  const int64_t target = std::min<int64_t>(n, m_uFrameCount - 1);
  // Only going back needs a rewind; the frame already held is reused, and later frames are reached
  // by reading on.
  if (v.current > target) v.Rewind();
  while (!v.ended && v.current < target && v.Next(target)) {
  }
  // True when there is any picture, so a stream that ends early still shows its last one.
  return v.picture->data[0] != nullptr;
}

bool AviFile::ConvertFrame(uint8_t* pixels, size_t stride) {
  // The stride is in bytes and must cover a full row of 4 bytes a pixel.
  if (!m_pVideo || !pixels || stride < static_cast<size_t>(m_uWidth) * 4) return false;
  Video& v = *m_pVideo;
  const AVFrame* f = v.picture;
  if (!f->data[0] || f->width <= 0 || f->height <= 0) return false;
  // A picture of another size (a damaged stream) is scaled to the stream's.
  v.scaler = Av().sws_getCachedContext(v.scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                  static_cast<int>(m_uWidth), static_cast<int>(m_uHeight), AV_PIX_FMT_BGRA,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!v.scaler) return false;
  // libswscale's vector code writes whole blocks of 16 pixels: a row of
  // another width goes through rows of its own with room to spare.
  const bool direct = m_uWidth % 16 == 0 && stride % 64 == 0;
  // Leaves at least 64 bytes, or 16 pixels, beyond each row: a width of 100 takes 400 bytes and
  // gives 512. The buffer also gets one row more than the picture has.
  const size_t padded = (static_cast<size_t>(m_uWidth) * 4 + 127) & ~static_cast<size_t>(63);
  if (!direct) v.bounce.resize(padded * (m_uHeight + 1));
  uint8_t* planes[4] = {direct ? pixels : v.bounce.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(direct ? stride : padded), 0, 0, 0};
  if (Av().sws_scale(v.scaler, f->data, f->linesize, 0, f->height, planes, strides) <= 0) return false;
  // Copies only the visible pixels, so the caller's bytes between the rows stay as they were.
  if (!direct) {
    for (uint32_t y = 0; y < m_uHeight; ++y)
      std::memcpy(pixels + y * stride, v.bounce.data() + y * padded, static_cast<size_t>(m_uWidth) * 4);
  }
  const AVPixFmtDescriptor* format = Av().av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  // Pictures with an alpha channel of their own are made opaque; byte 3 of a BGRA pixel is its
  // alpha.
  if (format && (format->flags & AV_PIX_FMT_FLAG_ALPHA)) {
    for (uint32_t y = 0; y < m_uHeight; ++y) {
      uint8_t* row = pixels + y * stride;
      for (uint32_t x = 0; x < m_uWidth; ++x) row[x * 4 + 3] = 255;
    }
  }
  return true;
}

// Writes rows without gaps, so pixels must hold width * height * 4 bytes.
bool AviFile::DecodeFrame(uint32_t n, uint8_t* pixels) {
  return SeekFrame(n) && ConvertFrame(pixels, static_cast<size_t>(m_uWidth) * 4);
}

int64_t AviFile::GetCurrentFrame() const { return m_pVideo ? m_pVideo->current : -1; }

bool AviFile::HasAudio() const { return m_pAudio != nullptr; }
uint32_t AviFile::GetAudioRate() const { return m_pAudio ? m_pAudio->rate : 0; }
uint32_t AviFile::GetAudioChannels() const { return m_pAudio ? m_pAudio->channels : 0; }

// Returns sample frames, fewer than asked for only at the end of the sound; out needs room for
// maxFrames * channels samples. Sound is read forward only, and SeekFrame does not move it.
uint32_t AviFile::ReadAudio(int16_t* out, uint32_t maxFrames) {
  if (!m_pAudio || !out) return 0;
  Audio& a = *m_pAudio;
  uint32_t done = 0;
  while (done < maxFrames) {
    if (a.pendingAt >= a.pending.size() && !a.Refill()) break;
    // pending holds whole sample frames, so the division is exact: 2048 stereo samples with 2000
    // used leave 24 frames. What the caller has no room for waits for the next call.
    const size_t frames = std::min<size_t>((a.pending.size() - a.pendingAt) / a.channels, maxFrames - done);
    std::memcpy(out + static_cast<size_t>(done) * a.channels, a.pending.data() + a.pendingAt,
                frames * a.channels * sizeof(int16_t));
    a.pendingAt += frames * a.channels;
    done += static_cast<uint32_t>(frames);
  }
  return done;
}

}  // namespace Platform
