#include "recording/RecordSaver.h"

// Placeholder until the save pipeline lands: the request is accepted and nothing is written.
void RecordSaver::startSave(SaveRequest) {}
void RecordSaver::waitForAll() {}
std::size_t RecordSaver::runningCount() { return 0; }
