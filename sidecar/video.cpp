// Video metadata and frames through FFmpeg's libraries.
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>

#include "common/error.hpp"
#include "media.hpp"
#include "source.hpp"

namespace sidecar_program {
namespace {

// Sets FFmpeg's global log level to errors only, once per process however many threads reach it.
// Both public entry points call it before they open an input.
void ffmpeg_once() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// The buffer starts zeroed, so the result is always a terminated string, empty if av_strerror
// writes nothing.
std::string av_text(int rc) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(rc, buf, sizeof buf);
  return buf;
}

// Owns the format context for one call, so every early error return in video_metadata and
// video_frame still closes the input.
struct Input {
  AVFormatContext* ctx = nullptr;
  ~Input() {
    if (ctx) avformat_close_input(&ctx);
  }
  // Only the containers of the video extensions, read from the file itself:
  // a playlist or concatenation format found in a file's bytes would have
  // FFmpeg open whatever other paths it lists.
  int open(const std::string& path) {
    // avformat_open_input leaves in the dictionary the options it did not consume, so the
    // dictionary is freed after the call either way.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2,avi,matroska,webm,mpegts,mpeg,h264,hevc", 0);
    // Only the file protocol, so a container cannot make FFmpeg open network or other protocol
    // URLs.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int rc = avformat_open_input(&ctx, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    return rc;
  }
};

// Nothing when the dictionary, the entry or its trimmed value is missing or empty. That lets
// callers chain fallbacks with `if (!x) x = tag(...)`. Flags 0 make the key match
// case-insensitively.
std::optional<std::string> tag(AVDictionary* dict, const char* key) {
  if (!dict) return std::nullopt;
  AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
  if (!e || !e->value) return std::nullopt;
  std::string s = trimmed(e->value);
  if (s.empty()) return std::nullopt;
  return s;
}

// ISO 8601 "YYYY-MM-DDTHH:MM:SS[.fff][Z|±HH:MM|±HHMM]" into its parts.
struct QtTime {
  DateTime t;
  // Empty when the text carries no zone at all.
  std::optional<int> offset;
};
// The first 19 characters must be a date and time, with either "T" or a space between them.
// Seconds above 59 are refused here too. Fractional digits are skipped, not kept, and anything
// left must parse as an offset or the whole text is refused. Example: "2021-06-05
// 14:03:22.123+02:00" gives 2021-06-05 14:03:22, with "+02:00" passed to parse_offset.
std::optional<QtTime> parse_iso(std::string_view s) {
  if (s.size() < 19) return std::nullopt;
  auto d = [&](size_t at, size_t n) { return number_at(s, at, n); };
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  QtTime q{{d(0, 4), d(5, 2), d(8, 2), d(11, 2), d(14, 2), d(17, 2)}, std::nullopt};
  if (!valid_date_time(q.t) || q.t.second > 59) return std::nullopt;
  std::string_view rest = s.substr(19);
  if (!rest.empty() && rest[0] == '.') {
    size_t i = 1;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    rest.remove_prefix(i);
  }
  if (!rest.empty()) {
    q.offset = parse_offset(rest);
    if (!q.offset) return std::nullopt;
  }
  return q;
}

// Writes the parts back without fractional seconds. A zero offset becomes "Z", any other offset
// goes through offset_text, and no offset writes no zone.
std::string iso_text(const QtTime& q) {
  auto& t = q.t;
  std::string s = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  if (q.offset) s += *q.offset == 0 ? std::string("Z") : offset_text(*q.offset);
  return s;
}

// Clockwise degrees the picture must be turned to stand upright.
int rotation_of(const AVStream* st) {
  // av_display_rotation_get measures counterclockwise, hence the negation. The value is rounded to
  // a quarter turn and folded into 0..270. Example: r = -90 gives lround(-1) * 90 = -90, and -90 %
  // 360 = -90, plus 360 gives 270. A NaN from the matrix counts as no rotation.
  const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix) return 0;
  double r = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (std::isnan(r)) return 0;
  int deg = static_cast<int>(std::lround(r / 90.0)) * 90 % 360;
  if (deg < 0) deg += 360;
  return deg;
}

// The first video stream that is not an attached picture such as cover art; -1 when there is none.
int video_stream(AVFormatContext* ctx) {
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    auto* st = ctx->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(i);
  }
  return -1;
}

// A file cut short keeps a readable index whose samples lie past its end.
bool truncated(AVFormatContext* ctx) {
  if (!ctx->pb) return false;
  int64_t size = avio_size(ctx->pb);
  if (size <= 0) return false;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    int n = avformat_index_get_entries_count(st);
    if (n <= 0) continue;
    const AVIndexEntry* last = avformat_index_get_entry(st, n - 1);
    if (last && last->pos + last->size > size) return true;
  }
  return false;
}

// The container's duration, else the longest stream's, from the headers alone.
std::optional<int64_t> duration_ms(const AVFormatContext* ctx) {
  // ctx->duration is in AV_TIME_BASE units (microseconds), so 12,345,678 gives 12,345 ms.
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) return ctx->duration / (AV_TIME_BASE / 1000);
  std::optional<int64_t> longest;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    if (st->duration == AV_NOPTS_VALUE || st->duration <= 0 || st->time_base.num <= 0 || st->time_base.den <= 0)
      continue;
    // Example: duration 90,000 in time base 1/90,000 gives 1,000 ms.
    int64_t ms = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
    if (ms > 0 && (!longest || ms > *longest)) longest = ms;
  }
  return longest;
}

}  // namespace

// Opens the container and probes only when needed. It then reads the upright display size, the
// duration, the camera tags, the capture times and the location, and adds times read from the
// client's file name. An error to open or probe comes back as Metadata::error with FFmpeg's text.
Metadata video_metadata(const Source& source) {
  const std::string& path = source.path();
  ffmpeg_once();
  Input in;
  int rc = in.open(path);
  if (rc < 0) return Metadata::error(av_text(rc));
  int vi = video_stream(in.ctx);
  // Probing decodes frames: only when the headers lack the picture's size or
  // any duration at all.
  bool need_probe = vi < 0 || in.ctx->streams[vi]->codecpar->width <= 0 || !duration_ms(in.ctx);
  if (need_probe) {
    rc = avformat_find_stream_info(in.ctx, nullptr);
    if (rc < 0) return Metadata::error(av_text(rc));
    vi = video_stream(in.ctx);
  }
  // Only a file with no streams at all fails here; an audio-only file goes on without width or
  // height.
  if (vi < 0 && in.ctx->nb_streams == 0) return Metadata::error("no streams");
  if (truncated(in.ctx)) return Metadata::error("the file ends before its last frame");

  Metadata m;
  AVDictionary* fm = in.ctx->metadata;
  AVDictionary* sm = vi >= 0 ? in.ctx->streams[vi]->metadata : nullptr;
  if (vi >= 0) {
    auto* st = in.ctx->streams[vi];
    int64_t w = st->codecpar->width, h = st->codecpar->height;
    if (w > 0 && h > 0) {
      // The stream's aspect ratio comes first, else the codec's. Width is stretched to display
      // aspect: 1440x1080 at 4:3 becomes 1920x1080.
      AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
      if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) w = std::llround(double(w) * sar.num / sar.den);
      int rot = rotation_of(st);
      // The size is reported upright: 1920x1080 turned 90 degrees is 1080x1920.
      if (rot == 90 || rot == 270) std::swap(w, h);
      m.width = w;
      m.height = h;
    }
  }
  m.duration_ms = duration_ms(in.ctx);

  // Make and model each take the first of the Apple, generic and Android tags that is present.
  m.camera_make = tag(fm, "com.apple.quicktime.make");
  if (!m.camera_make) m.camera_make = tag(fm, "make");
  if (!m.camera_make) m.camera_make = tag(fm, "com.android.manufacturer");
  m.camera_model = tag(fm, "com.apple.quicktime.model");
  if (!m.camera_model) m.camera_model = tag(fm, "model");
  if (!m.camera_model) m.camera_model = tag(fm, "com.android.model");
  m.content_identifier = tag(fm, "com.apple.quicktime.content.identifier");

  // The Apple creation date keeps the wall clock and its offset.
  if (auto raw = tag(fm, "com.apple.quicktime.creationdate")) {
    auto q = parse_iso(*raw);
    // Kept only with an explicit offset and a year from 1971 on; otherwise this tag adds no time.
    if (q && q->offset && q->t.year >= 1971) {
      std::string value = iso_text(*q);
      // The local reading keeps "+00:00" rather than "Z" when the offset is zero.
      if (*q->offset == 0) value.replace(value.size() - 1, 1, "+00:00");
      m.capture_times.push_back({"QUICKTIME_LOCAL", value, *raw, true, "STRONG"});
    }
  }
  // creation_time is UTC; QuickTime's zero date (1904) and the Unix epoch
  // mean "not set".
  auto created = tag(fm, "creation_time");
  // The container's tag comes first, then the video stream's.
  if (!created) created = tag(sm, "creation_time");
  if (created) {
    auto q = parse_iso(*created);
    if (q && q->t.year >= 1971) {
      // A time without a zone is taken as UTC, so iso_text writes it with "Z".
      if (!q->offset) q->offset = 0;
      m.capture_times.push_back({"QUICKTIME_CREATED", iso_text(*q), *created, true, "STRONG"});
    }
  }

  // Keys are tried in order; a later one counts only when earlier ones are absent or do not parse.
  for (const char* key : {"com.apple.quicktime.location.ISO6709", "location", "location-eng"}) {
    if (auto loc = tag(fm, key)) {
      if ((m.geo = parse_iso6709(*loc, "QUICKTIME_LOCATION"))) break;
    }
  }

  auto from_name = filename_times(source.name());
  // Times from the file name go after those from the metadata.
  m.capture_times.insert(m.capture_times.end(), from_name.begin(), from_name.end());
  return m;
}

namespace {

using Decoder = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)>;

common::Result<Decoder> open_decoder(const AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return std::unexpected(std::string("no decoder for the video"));
  // The context is owned by a unique_ptr whose deleter frees it, so each error return below
  // releases it.
  Decoder dec(avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  if (!dec) return std::unexpected(std::string("out of memory"));
  avcodec_parameters_to_context(dec.get(), st->codecpar);
  // Zero lets FFmpeg choose the number of decoding threads.
  dec->thread_count = 0;
  if (int rc = avcodec_open2(dec.get(), codec, nullptr); rc < 0) return std::unexpected(av_text(rc));
  return dec;
}

// A frame a little way in shows the scene better than a fade-in; one second
// at most, a tenth of a short clip.
void seek_into(AVFormatContext* ctx, int vi, AVCodecContext* dec) {
  if (ctx->duration <= 0) return;
  // Example: a 4-second clip (4,000,000 microseconds) aims at 400,000, that is 0.4 s; a 60-second
  // one is capped at one second.
  const int64_t target = std::min<int64_t>(ctx->duration / 10, AV_TIME_BASE);
  if (target <= 0) return;
  const AVStream* st = ctx->streams[vi];
  int64_t ts = av_rescale_q(target, AVRational{1, AV_TIME_BASE}, st->time_base);
  if (st->start_time != AV_NOPTS_VALUE) ts += st->start_time;
  // A backward seek lands on the keyframe at or before the target. When it fails, the stream goes
  // back to its start.
  if (av_seek_frame(ctx, vi, ts, AVSEEK_FLAG_BACKWARD) < 0) av_seek_frame(ctx, vi, 0, AVSEEK_FLAG_BACKWARD);
  // Drops whatever the decoder held from before the seek.
  avcodec_flush_buffers(dec);
}

// The first frame the decoder gives from the stream's packets, draining it at
// the end of the file; false when none comes within the first 2000 packets.
bool decode_first(AVFormatContext* ctx, int vi, AVCodecContext* dec, AVFrame* frame) {
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  bool draining = false;
  int packets = 0;
  for (;;) {
    if (!draining) {
      if (av_read_frame(ctx, pkt.get()) < 0) {
        draining = true;
        avcodec_send_packet(dec, nullptr);
      } else {
        if (pkt->stream_index == vi) {
          ++packets;
          avcodec_send_packet(dec, pkt.get());
        }
        av_packet_unref(pkt.get());
      }
    }
    const int rc = avcodec_receive_frame(dec, frame);
    if (rc == 0) return true;
    if (rc == AVERROR_EOF || draining) return false;
    if (packets > 2000) return false;
  }
}

// RGB at the frame's display aspect, its longer edge at most `max_edge`.
common::Result<Frame> scaled_rgb(const AVFrame* frame, const AVStream* st, int max_edge) {
  int sw = frame->width, sh = frame->height;
  double dw = sw;
  AVRational sar = frame->sample_aspect_ratio.num ? frame->sample_aspect_ratio : st->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0) dw = sw * double(sar.num) / sar.den;
  double scale = 1.0;
  if (max_edge > 0 && std::max(dw, double(sh)) > max_edge) scale = max_edge / std::max(dw, double(sh));
  int ow = std::max(1, int(std::lround(dw * scale))), oh = std::max(1, int(std::lround(sh * scale)));

  SwsContext* sws = sws_getContext(sw, sh, static_cast<AVPixelFormat>(frame->format), ow, oh, AV_PIX_FMT_RGB24,
                                   SWS_AREA, nullptr, nullptr, nullptr);
  if (!sws) return std::unexpected(std::string("unsupported pixel format"));
  Frame out;
  out.width = ow;
  out.height = oh;
  out.rgb.resize(size_t(ow) * oh * 3);
  uint8_t* dst[1] = {out.rgb.data()};
  // Rows are packed with no padding, matching the size of `rgb`.
  int stride[1] = {ow * 3};
  sws_scale(sws, frame->data, frame->linesize, 0, sh, dst, stride);
  sws_freeContext(sws);
  return out;
}

// The frame turned upright by the stream's display rotation (90, 180 or 270).
Frame rotated(const Frame& in, int rot) {
  const int ow = in.width, oh = in.height;
  Frame r;
  bool swap = rot == 90 || rot == 270;
  r.width = swap ? oh : ow;
  r.height = swap ? ow : oh;
  r.rgb.resize(in.rgb.size());
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ow; ++x) {
      int nx, ny;
      if (rot == 90)
        nx = oh - 1 - y, ny = x;
      else if (rot == 180)
        nx = ow - 1 - x, ny = oh - 1 - y;
      else
        nx = y, ny = ow - 1 - x;
      std::memcpy(&r.rgb[(size_t(ny) * r.width + nx) * 3], &in.rgb[(size_t(y) * ow + x) * 3], 3);
    }
  }
  return r;
}

}  // namespace

common::Result<Frame> video_frame(const std::string& path, int max_edge) {
  ffmpeg_once();
  Input in;
  int rc = in.open(path);
  if (rc < 0) return std::unexpected(av_text(rc));
  // Unlike video_metadata, stream info is always probed here, before the decoder is opened from
  // the stream's parameters.
  rc = avformat_find_stream_info(in.ctx, nullptr);
  if (rc < 0) return std::unexpected(av_text(rc));
  int vi = video_stream(in.ctx);
  if (vi < 0) return std::unexpected(std::string("no video stream"));
  AVStream* st = in.ctx->streams[vi];
  auto dec = open_decoder(st);
  NORVALE_TRY(dec);
  seek_into(in.ctx, vi, dec->get());

  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  if (!decode_first(in.ctx, vi, dec->get(), frame.get()))
    return std::unexpected(std::string("no frame could be decoded"));
  auto out = scaled_rgb(frame.get(), st, max_edge);
  NORVALE_TRY(out);
  // Rotation runs after scaling, on the smaller image; it only swaps the edges, so the max_edge
  // bound still holds.
  if (int rot = rotation_of(st); rot != 0) return rotated(*out, rot);
  return out;
}

}  // namespace sidecar_program
