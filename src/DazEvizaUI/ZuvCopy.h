// The kit's shared button and label texts, translated on every call from the kit's catalogue
// ("dazeviza_ui", English source texts).
#pragma once

#include <QString>

namespace dz::ZuvCopy {

QString fix();
QString skip();
QString alwaysIgnore();
// "Fix all" below 2, else "Fix all " and the count.
QString fixAll(qint64 count);
// "1-day streak" for 1, else the count and "-day streak".
QString streak(qint64 days);

} // namespace dz::ZuvCopy
