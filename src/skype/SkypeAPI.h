#pragma once

#include <cstdint>
#include <string>

// Callbacks of the chat client's desktop API. They arrive on the main thread.
class SkypeAPIDelegate {
public:
  virtual ~SkypeAPIDelegate() = default;
  // The name under which the recorder attaches.
  virtual std::string clientApplicationName() = 0;
  // Outcome of one attach attempt: 1 granted, 0 not attached, any other code not granted.
  virtual void skypeAttachResponse(std::uint32_t code) = 0;
  // Every line from the client: answers to commands and change notifications alike.
  virtual void skypeNotificationReceived(const std::string& line) = 0;
  virtual void skypeBecameAvailable() = 0;
  virtual void skypeBecameUnavailable() = 0;
};

// The chat client's desktop API: a text command protocol.
class SkypeAPI {
public:
  virtual ~SkypeAPI() = default;
  virtual void setSkypeDelegate(SkypeAPIDelegate* delegate) = 0;
  // Starts an attach attempt; its outcome arrives once through skypeAttachResponse.
  virtual void connect() = 0;
  virtual void disconnect() = 0;
  // Hands one command line to the client and returns at once; the reply comes back as a line.
  virtual void sendSkypeCommand(const std::string& command) = 0;
  virtual bool isSkypeRunning() = 0;
  virtual bool isSkypeAvailable() = 0;
  // The two announcements made once, when the link is first created: "SKSkypeAPIAvailabilityRequest",
  // then "SKSkypeAPIAttachRequest" with the application name.
  virtual void announceAvailabilityRequest() = 0;
  virtual void announceAttachRequest(const std::string& applicationName) = 0;
};
