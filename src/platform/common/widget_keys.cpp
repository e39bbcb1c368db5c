// The codes a menu's or dialog's key callback receives: the soft-key codes
// for the soft keys and the centre press, the raw codes for other keys.
#include "platform/common/internal.h"

namespace plat::internal {

namespace {
struct KeyMapping {
  int physical;
  int widget;
};
constexpr KeyMapping kWidgetKeys[] = {
    {LEFT_SOFT, SK_LEFT},
    {RIGHT_SOFT, SK_RIGHT},
    {ENTER_BUTTON, SK_CENTRE},
};
}  // namespace

int WidgetKeyCode(int physical) {
  for (const KeyMapping& m : kWidgetKeys)
    if (m.physical == physical) return m.widget;
  return physical;
}

}  // namespace plat::internal
