#pragma once

#include "link/comlink.h"

#include <QList>

namespace kelvora::test {

// The panel places as the link's fast-mode commands see them: the short
// address of each place, in order.
class FakePanelAddresses : public PanelAddresses
{
public:
    QList<int> addresses;

    int panelCount() const override { return static_cast<int>(addresses.size()); }
    int panelShortAddress(int position) const override { return addresses.value(position, -1); }
};

} // namespace kelvora::test
