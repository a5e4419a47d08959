// Platforms without the Windows dialog manager show no About box; the text is still
// formatted and recorded by the command.
#include "effect/about.h"

namespace ambrell {

void ShowAboutBox(const PF_InData* /*in_data*/) {}

}  // namespace ambrell
