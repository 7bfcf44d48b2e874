#pragma once

namespace hv::services {

// Starts the application anew and ends this process; a seam so tests need not restart anything.
class ApplicationRestarter {
public:
    virtual ~ApplicationRestarter() = default;
    // Starts a new instance of this executable and asks the event loop to quit; false when the
    // new instance could not be started (this process then keeps running).
    virtual bool restart();
};

} // namespace hv::services
