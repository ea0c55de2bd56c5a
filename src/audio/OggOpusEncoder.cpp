#include "audio/OggOpusEncoder.h"

#include "audio/EncoderInput.h"
#include "audio/OutputFile.h"
#include "audio/WavLayout.h"

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {
// Opus streams count time at 48 kHz whatever the rate of their input (RFC 7845).
constexpr int kGranuleRate = 48000;
constexpr int kGranulesPerSample = kGranuleRate / WavLayout::kCaptureSampleRate;
// libopus's advice for a packet buffer; one 20 ms frame never comes near it.
constexpr int kMaxPacketBytes = 4000;
// Only the transform coder (CELT): at 16 kHz the speech coder of the VOIP application (SILK) takes
// about 1.6 times LAME's time for the same call even at its lowest complexity, where CELT takes no
// longer than LAME and its decode is as close to the input (README, "Benchmark").
constexpr int kApplication = OPUS_APPLICATION_RESTRICTED_LOWDELAY;
constexpr char kEncoderComment[] = "ENCODER=Orvane Recorder";

void putLe16(std::vector<unsigned char>& out, unsigned value) {
  out.push_back(static_cast<unsigned char>(value & 0xFF));
  out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

void putLe32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
}

void putText(std::vector<unsigned char>& out, const char* text) {
  out.insert(out.end(), text, text + std::strlen(text));
}

// The identification header (RFC 7845, 5.1): mapping family 0, one or two channels, no gain.
std::vector<unsigned char> opusHead(int channels, int preSkip) {
  std::vector<unsigned char> head;
  putText(head, "OpusHead");
  head.push_back(1); // version
  head.push_back(static_cast<unsigned char>(channels));
  putLe16(head, static_cast<unsigned>(preSkip));
  putLe32(head, WavLayout::kCaptureSampleRate);
  putLe16(head, 0); // output gain
  head.push_back(0);
  return head;
}

// The comment header (RFC 7845, 5.2): libopus's version as the vendor, and one comment.
std::vector<unsigned char> opusTags() {
  std::vector<unsigned char> tags;
  putText(tags, "OpusTags");
  const char* vendor = opus_get_version_string();
  putLe32(tags, static_cast<std::uint32_t>(std::strlen(vendor)));
  putText(tags, vendor);
  putLe32(tags, 1);
  putLe32(tags, static_cast<std::uint32_t>(std::strlen(kEncoderComment)));
  putText(tags, kEncoderComment);
  return tags;
}

// Ogg tells streams apart by serial number; a random one keeps a file's stream apart from others if
// files are ever chained.
int serialNumber() {
  try {
    return static_cast<int>(std::random_device{}());
  } catch (const std::exception&) {
    return static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

// One logical Ogg stream written to a file as its pages complete.
class OggStream {
public:
  explicit OggStream(FileHandle& file) : m_file(file) {
    m_ready = ogg_stream_init(&m_stream, serialNumber()) == 0;
  }
  ~OggStream() { ogg_stream_clear(&m_stream); }
  OggStream(const OggStream&) = delete;
  OggStream& operator=(const OggStream&) = delete;

  bool isReady() const { return m_ready; }

  // Adds a packet whose last sample has the granule position given. endPage ends the page after it
  // (headers stand on pages of their own, and pages hold about a second); otherwise libogg ends pages
  // at its own size. The last packet, with endOfStream, always ends its page.
  bool add(const std::vector<unsigned char>& data, std::int64_t granule, bool endPage,
           bool endOfStream = false) {
    return add(data.data(), static_cast<long>(data.size()), granule, endPage, endOfStream);
  }
  bool add(const unsigned char* data, long bytes, std::int64_t granule, bool endPage, bool endOfStream) {
    ogg_packet packet{};
    packet.packet = const_cast<unsigned char*>(data);
    packet.bytes = bytes;
    packet.b_o_s = m_packets == 0 ? 1 : 0;
    packet.e_o_s = endOfStream ? 1 : 0;
    packet.granulepos = granule;
    packet.packetno = m_packets++;
    if (ogg_stream_packetin(&m_stream, &packet) != 0)
      return false;
    ogg_page page;
    while (endPage || endOfStream ? ogg_stream_flush(&m_stream, &page)
                                  : ogg_stream_pageout(&m_stream, &page)) {
      if (!m_file.writeAll(page.header, static_cast<std::size_t>(page.header_len)) ||
          !m_file.writeAll(page.body, static_cast<std::size_t>(page.body_len)))
        return false;
    }
    return true;
  }

private:
  FileHandle& m_file;
  ogg_stream_state m_stream{};
  bool m_ready = false;
  std::int64_t m_packets = 0;
};

using Encoder = std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)>;

Encoder createEncoder(int channels) {
  int error = OPUS_OK;
  Encoder encoder(opus_encoder_create(WavLayout::kCaptureSampleRate, channels, kApplication, &error),
                  &opus_encoder_destroy);
  if (!encoder || error != OPUS_OK)
    return Encoder(nullptr, &opus_encoder_destroy);
  OpusEncoder* opus = encoder.get();
  if (opus_encoder_ctl(opus, OPUS_SET_BITRATE(channels == 1 ? OggOpusEncoder::kMonoBitRate
                                                            : OggOpusEncoder::kStereoBitRate)) != OPUS_OK ||
      opus_encoder_ctl(opus, OPUS_SET_VBR(1)) != OPUS_OK ||
      opus_encoder_ctl(opus, OPUS_SET_VBR_CONSTRAINT(0)) != OPUS_OK ||
      opus_encoder_ctl(opus, OPUS_SET_COMPLEXITY(OggOpusEncoder::kComplexity)) != OPUS_OK ||
      opus_encoder_ctl(opus, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)) != OPUS_OK)
    return Encoder(nullptr, &opus_encoder_destroy);
  return encoder;
}
} // namespace

bool OggOpusEncoder::audio_PCMtoOpus(const std::string& wavPath, const std::string& opusPath,
                                     const TrailerBytes& trailer, int layoutKind, std::string* placedPath) {
  if (placedPath)
    placedPath->clear();
  if (layoutKind != 1 && layoutKind != 2)
    return false;
  const int channels = layoutKind;
  EncoderInput input(wavPath, channels);
  if (!input.isOpen())
    return false;
  Encoder encoder = createEncoder(channels);
  if (!encoder)
    return false;
  // The encoder's output lags its input by its look-ahead: the decoder drops that much at the start
  // (the pre-skip) and, for the input's last samples to come out, as much silence follows them.
  opus_int32 lookahead = 0;
  if (opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK || lookahead < 0)
    return false;
  const int preSkip = lookahead * kGranulesPerSample;
  OutputFile output(opusPath);
  if (!output.isOpen())
    return false;
  OggStream ogg(output.file());
  if (!ogg.isReady() || !ogg.add(opusHead(channels, preSkip), 0, true) || !ogg.add(opusTags(), 0, true))
    return false;

  const auto width = static_cast<std::size_t>(channels);
  std::vector<opus_int16> frame(static_cast<std::size_t>(kFrameSamples) * width);
  std::vector<unsigned char> packet(kMaxPacketBytes);
  std::size_t filled = 0;         // samples per channel waiting in frame
  std::uint64_t inputSamples = 0; // per channel
  std::int64_t packets = 0;
  // The last packet's granule position counts only the input's samples after the pre-skip, so
  // players drop the silence that completed its frame.
  const auto encodeFrame = [&](bool last) {
    const opus_int32 bytes =
        opus_encode(encoder.get(), frame.data(), kFrameSamples, packet.data(), kMaxPacketBytes);
    if (bytes < 0)
      return false;
    ++packets;
    const std::int64_t granule = last ? preSkip + static_cast<std::int64_t>(inputSamples) * kGranulesPerSample
                                      : packets * kFrameSamples * kGranulesPerSample;
    return ogg.add(packet.data(), bytes, granule, last || packets % kPacketsPerPage == 0, last);
  };

  for (;;) {
    const ssize_t frames = input.read();
    if (frames < 0)
      return false;
    const auto read = static_cast<std::size_t>(frames);
    inputSamples += read;
    for (std::size_t used = 0; used < read;) {
      const std::size_t take = std::min(read - used, static_cast<std::size_t>(kFrameSamples) - filled);
      std::copy_n(input.samples() + used * width, take * width,
                  frame.begin() + static_cast<std::ptrdiff_t>(filled * width));
      used += take;
      filled += take;
      if (filled == static_cast<std::size_t>(kFrameSamples)) {
        if (!encodeFrame(false))
          return false;
        filled = 0;
      }
    }
    if (read < EncoderInput::kFramesPerRead)
      break;
  }
  // Silence completes the last frame and brings out what the look-ahead still holds; at least one
  // packet follows the input, so even an empty call has a page to end the stream.
  const std::uint64_t needed = inputSamples + static_cast<std::uint64_t>(lookahead);
  bool last = false;
  while (!last) {
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(filled * width), frame.end(), 0);
    filled = 0;
    last = static_cast<std::uint64_t>(packets + 1) * kFrameSamples >= needed;
    if (!encodeFrame(last))
      return false;
  }
  if (!output.file().writeAll(trailer.data(), trailer.size()))
    return false;
  return output.place(placedPath);
}
