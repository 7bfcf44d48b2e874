#include "ui/shell/qml_singletons.h"

void qml_register_types_Halvorine_Ui();

namespace hv::ui {

void linkQmlTypes()
{
    // The module registers its types itself when first imported; naming the function is enough.
    [[maybe_unused]] void (*volatile registration)() = &qml_register_types_Halvorine_Ui;
}

} // namespace hv::ui
