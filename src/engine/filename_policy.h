#pragma once
#include <QString>

namespace filename_policy {

// Output template whose paths stay short enough for every platform's limits.
QString safe_output_template(const QString& folder);

}  // namespace filename_policy
