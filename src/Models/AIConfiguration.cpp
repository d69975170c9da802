/*
 * Supplies one process-wide service configuration; concurrent first calls still construct it only
 * once.
 */
#include "Models/AIConfiguration.h"

#include "DazEvizaServices/DazEvizaEndpoints.h"

namespace dz {

const AIConfiguration &AIConfiguration::standard() {
    static const AIConfiguration configuration{DazEvizaEndpoints::api(), 30};
    return configuration;
}

} // namespace dz
