/*
 * Supplies the default settings and derives the public domain from the network domain.
 */
#include "DefaultConfiguration.h"

namespace zelk_vowifi {

// networkDomain must be declared before publicDomain, because members are initialised in
// declaration order.
DefaultConfiguration::DefaultConfiguration() : publicDomain("pub." + networkDomain) {}

}  // namespace zelk_vowifi
