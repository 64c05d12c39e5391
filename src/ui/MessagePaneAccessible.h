#pragma once

// Makes assistive technology read a MessagePane through an interface that
// speaks in offsets of its text as it was (no U+2028, no cuts of long lines).
// Called by the pane; installs once.
void installMessagePaneAccessible();
