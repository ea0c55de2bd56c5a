#pragma once

#include "audio/FileHandle.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// A capture WAV read as 16 kHz 16-bit mono samples. The samples run from byte 46 to the end of the
// file (or to a trailer that ends it): the header's size fields are not trusted, since the client
// may never have filled them in. A capture in 8-bit or two channels is converted as it is read;
// another sample rate or encoding is refused, for a resampled guess would not be the call.
class CaptureInput {
public:
  enum class State {
    Open,
    Missing,     // no file at the path
    Unreadable,  // not a regular file (a FIFO, a folder), or it cannot be opened or read
    Unsupported, // a format that cannot be converted without resampling
  };

  explicit CaptureInput(const std::string& path);

  State state() const { return m_state; }
  bool isOpen() const { return m_state == State::Open; }
  int fd() const { return m_file.fd(); }
  // Why the capture cannot be read, for the log; empty when it is open.
  std::string problem() const;

  // Reads up to count samples into out as little-endian 16-bit mono; answers the samples read, fewer
  // than count only at the end, or -1 on a read error.
  ssize_t read(std::uint8_t* out, std::size_t count);

  // A capture the client is still writing: read() ends where the file ended when it was opened or
  // last followed. follow() takes in what was appended since. With atEnd, the capture is complete and
  // is read as a finished one would be (a trailer that ends it is left out). False, with a reason,
  // when the file can no longer be read as the continuation of what was read: it shrank below it,
  // was replaced by another file, was written over from its start, or its header now names another
  // format.
  bool follow(bool atEnd, std::string* reason);
  // Samples read() can still give.
  std::uint64_t samplesLeft() const;

private:
  bool readHeader(const std::uint8_t* header);
  // Bytes of whole frames between the header and dataEnd.
  std::uint64_t frameBytesBefore(std::uint64_t dataEnd) const;
  void noteRead(const std::uint8_t* bytes, std::size_t count);
  // Whether the file still holds the bytes noted at the start and the end of what was read.
  bool stillHoldsWhatWasRead(std::uint64_t consumed);

  FileHandle m_file;
  State m_state = State::Unreadable;
  std::string m_format; // the refused format, for problem()
  unsigned m_channels = 1;
  unsigned m_bytesPerValue = 2;  // per channel of a frame
  std::uint64_t m_remaining = 0; // bytes of whole frames still to read
  std::uint64_t m_known = 0;     // bytes of whole frames known to exist, read or not
  std::string m_path;
  std::vector<std::uint8_t> m_header; // as first read, to tell a rewritten capture
  std::vector<std::uint8_t> m_frames; // raw frames of a capture that needs converting
  // The first and the last bytes of audio read: a capture written over from its start and grown
  // past what was read between two follows has not shrunk, but holds other bytes there.
  std::vector<std::uint8_t> m_firstRead;
  std::vector<std::uint8_t> m_lastRead;
};
