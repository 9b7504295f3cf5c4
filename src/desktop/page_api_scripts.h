#pragma once
// The page API scripts every application page runs before its own scripts: the command bridge
// (`VelorinDesktop`), then the dialog, global-shortcut and notification bindings, which add their member
// only when the bridge exists.
//
// The bridge script is written against two names its host supplies in the same function scope:
//   windowLabel                  the label of the window that holds the page
//   openChannel(onReady)         connects to the core; onReady(port) gets an object with
//                                  send(messageText)                 a page call {id, doc, cmd, name, args}
//                                  answered.connect((doc, id, ok, text))  ok: JSON answer; else a JSON string
//                                  delivered.connect((event, text))  an event and its JSON payload
// See docs/bridge.md.

#include <string>
#include <vector>

namespace velorin::desktop {

std::vector<std::string> page_api_scripts();

}  // namespace velorin::desktop
