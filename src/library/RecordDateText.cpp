#include "library/RecordDateText.h"

#include "util/Platform.h"
#include "util/SystemInfo.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QTimeZone>

#include <cmath>

namespace {
// Qt's long time format ends in "t", the zone's abbreviation; the card shows the zone's full name
// instead, so the time is formatted without it and the name is put where the "t" stood.
QString timeWithFullZoneName(const QLocale& locale, const QDateTime& moment) {
  const QString format = locale.timeFormat(QLocale::LongFormat);
  // Naming a zone is slow (a calendar database look-up) and the list repaints often: the names are
  // kept per locale and offset, which tells standard from daylight-saving time.
  thread_local QHash<QString, QString> zoneNames;
  const QString key = locale.name() + QLatin1Char('/') + QString::number(moment.offsetFromUtc());
  auto cached = zoneNames.constFind(key);
  if (cached == zoneNames.constEnd())
    cached = zoneNames.insert(key, moment.timeZone().displayName(moment, QTimeZone::LongName, locale));
  const QString& zone = *cached;
  const qsizetype zoneAt = format.indexOf(QLatin1Char('t'));
  if (zoneAt < 0)
    return locale.toString(moment.time(), format) + QLatin1Char(' ') + zone;
  const QString before = format.left(zoneAt);
  const QString after = format.mid(zoneAt + 1);
  QString text;
  if (!before.trimmed().isEmpty())
    text += locale.toString(moment.time(), before.trimmed()) + (before.endsWith(QLatin1Char(' ')) ? " " : "");
  text += zone;
  if (!after.trimmed().isEmpty())
    text += (after.startsWith(QLatin1Char(' ')) ? " " : "") + locale.toString(moment.time(), after.trimmed());
  return text;
}
} // namespace

QString RecordDateText::formatLongDoubleDate(const ExtendedFloat& date) {
  const auto languages = Platform::systemInfo().preferredLanguages();
  return formatLongDoubleDate(date,
                              languages.empty() ? QString() : QString::fromStdString(languages.front()));
}

QString RecordDateText::formatLongDoubleDate(const ExtendedFloat& date, const QString& localeName) {
  thread_local QString lastName;
  thread_local QLocale lastLocale = QLocale::system();
  if (localeName != lastName) {
    lastLocale = localeName.isEmpty() ? QLocale::system() : QLocale(localeName);
    lastName = localeName;
  }
  const QLocale& locale = lastLocale;
  const double seconds = date.toDouble();
  // Beyond this a moment no longer fits the milliseconds of a QDateTime.
  constexpr double kLimitSeconds = 9.0e15;
  if (!std::isfinite(seconds) || std::fabs(seconds) > kLimitSeconds)
    return QString();
  const auto msecs = static_cast<qint64>(std::llround(seconds * 1000.0));
  const QDateTime moment = QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::systemTimeZone());
  return locale.toString(moment.date(), QLocale::LongFormat) + QLatin1Char(' ') +
         timeWithFullZoneName(locale, moment);
}
