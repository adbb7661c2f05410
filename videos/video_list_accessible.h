// How assistive technologies see the grouped video list: a list of groups, each with its videos.
#pragma once

// Installs the accessibility factory of TGroupedListView, once; call it before the first view is
// made. While an assistive technology is active, the list's interface follows the view's
// itemsChanged and focusedItemChanged.
void installVideoListAccessibility();
