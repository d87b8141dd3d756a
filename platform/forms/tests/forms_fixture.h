// Shared fixture of the forms tests: the forms layer's fixture; the tests drive formsdemo's test form.
#pragma once

#include "platform/forms/tests/forms_test_base.h"
#include "platform/forms/testing/demo_form.h"

namespace qv::testing {

using TestForm = DemoForm;
using TestPanel = DemoPanel;

} // namespace qv::testing
