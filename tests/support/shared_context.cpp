/*
 * Builds one app context from the embedded assets on first call and shares it.
 */
#include "support/fakes/fake_app.h"

#include "config/app_context.h"

namespace quelm::testing {

const AppContext& shared_app_context() {
    static const AppContext context = build_app_context(make_embedded_assets());
    return context;
}

}  // namespace quelm::testing
