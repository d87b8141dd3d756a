/*
 * Writes boxes to a stream; Terminate does nothing when no callback was given.
 */
#include "app/records/records_ui.h"

#include <ostream>

namespace qv {

void TStreamRecordsUI::ShowError(const String& text) { out_ << "box \"" << text << "\"\n"; }

void TStreamRecordsUI::Terminate() {
  if (terminate_) terminate_();
}

} // namespace qv
