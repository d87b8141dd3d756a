/*
 * Wraps a call-log TExport as a TCallExport, so the notification object can run it without knowing
 * its type; an Exception thrown while `environment` answers is caught in RunAutoExport like one
 * from the export itself.
 */
#include "app/notify/log_export.h"

namespace qv {

namespace {

class TLogCallExport final : public TCallExport {
public:
  TLogCallExport(const exportCallsStruct& options, const TExportEnvironment& environment)
      : export_(options, environment) {}
  int Execute(bool silent) override { return export_.Execute(silent); }
  String Failure() const override { return export_.Failure(); }

private:
  TExport export_;
};

} // namespace

TCallExportFactory LogExportFactory(std::function<TExportEnvironment()> environment) {
  return [environment = std::move(environment)](const exportCallsStruct& options) -> std::unique_ptr<TCallExport> {
    return std::make_unique<TLogCallExport>(options, environment());
  };
}

} // namespace qv
