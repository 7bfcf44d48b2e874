#pragma once

namespace hv::flashing {

// Phase of a flash as reported to progress displays.
enum class FlashStage { starting, erasing, writing, verifying, activating };

// One progress event of a flasher: its stage and how far it is (0.0 to 1.0).
struct FlashProgress {
    FlashStage stage = FlashStage::starting;
    double fraction = 0.0;
};

} // namespace hv::flashing
