#pragma once

// Names under which the desktop stores the recorder's settings: ~/.config/Orvane/Orvane Recorder.conf.
namespace AppIdentity {
inline constexpr const char* kOrganization = "Orvane";
inline constexpr const char* kApplication = "Orvane Recorder";
} // namespace AppIdentity
