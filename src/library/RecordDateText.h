#pragma once

#include "audio/ExtendedFloat.h"

#include <QString>

// The start time of a recording as the card shows it: the long localised date and the time with
// seconds and the full time-zone name, in the locale of the user's first preferred language (the
// system's list, not the interface language) and the system's time zone.
class RecordDateText {
public:
  static QString formatLongDoubleDate(const ExtendedFloat& date);
  // The same for a given locale name ("en-US", "zh-Hans"); for tests and screenshots.
  static QString formatLongDoubleDate(const ExtendedFloat& date, const QString& localeName);
};
