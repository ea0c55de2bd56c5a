#pragma once

#include "recording/SaveOptions.h"

#include <cstdint>
#include <memory>
#include <string>

class LiveSave;

// What a stopped recording hands to its save thread.
struct SaveRequest {
  std::int64_t duration = 0;  // "duration": seconds, as last reported by the client
  std::string skypeid;        // "skypeid": the user's own handle
  std::string partnerid;      // "partnerid": the call partner's handle
  double startdate = 0.0;     // "startdate": seconds since 1970-01-01 00:00:00 UTC
  std::string stamp;          // the recording's file stamp "MM_dd_yyyy HH_mm_ss", maybe with "-N"
  std::string infilename;     // local-side capture, in the temporary folder
  std::string outfilename;    // far-side capture, in the temporary folder
  std::string outputfilename; // mixed output in the recordings folder (".wav")
  SaveOptions options;        // the layout, format and folder of the recording's start
  // The save that followed the captures while the call ran, to be finished; none: save from them.
  std::shared_ptr<LiveSave> liveSave;
};
