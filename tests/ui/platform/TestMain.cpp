#include "ui/UiTestSupport.h"

ORVANE_UI_TEST_MAIN()
