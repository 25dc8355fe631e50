/*
 * Keeps the server list in display-name order, case ignored, by inserting at the upper bound; the
 * list must already be sorted, and equal names keep insertion order.
 */
#include "settings/settings_state.h"

#include <algorithm>

namespace tarnwick {

void insertServerSorted(std::vector<ServerSettings>& servers, ServerSettings server) {
    const auto pos = std::upper_bound(servers.begin(), servers.end(), server,
                                      [](const ServerSettings& a, const ServerSettings& b) {
                                          return a.displayName.compare(b.displayName, Qt::CaseInsensitive) < 0;
                                      });
    servers.insert(pos, std::move(server));
}

}  // namespace tarnwick
