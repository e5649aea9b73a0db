/*
 * Reads one application's accessibility tree over AT-SPI into flat snapshots, and acts on objects
 * found in them. attach polls the desktop's children until one has the wanted process id, then
 * builds a reader and waits until a snapshot holds a window of the requested role. snapshot walks
 * each top-level child depth first through collect, which copies each object's role, name,
 * description, text, actions and state flags into an AccessibleNode that keeps its own reference
 * to the object. ApplicationSnapshot's queries rely on that preorder: a node's subtree is the run
 * of following nodes with greater depth, so pointer and index arithmetic stand in for a tree.
 * Name-change events reach the listener only while pumpEvents iterates the default main context,
 * which snapshot and announcements each do first.
 */
#include "tools/window-reader/accessible_window.hpp"

#include <atspi/atspi.h>

#include <algorithm>
#include <thread>

namespace quillmark::windowreader {
namespace {

using namespace std::chrono_literals;

// Takes over a reference the caller already owns and drops it with the last copy; a null object
// gives a shared_ptr that tests false, and the deleter then skips the unref.
std::shared_ptr<AtspiAccessible> adopt(AtspiAccessible* object)
{
    return std::shared_ptr<AtspiAccessible>(object, [](AtspiAccessible* held) {
        if (held)
            g_object_unref(held);
    });
}

// A GLib string turned into ours; the bus may answer with an error instead.
std::string take(gchar* text, GError* error)
{
    // The error is freed and otherwise ignored, so a failed call reads as an empty string.
    if (error)
        g_error_free(error);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

std::string roleOf(AtspiAccessible* object)
{
    GError* error = nullptr;
    return take(atspi_accessible_get_role_name(object, &error), error);
}

std::string nameOf(AtspiAccessible* object)
{
    GError* error = nullptr;
    return take(atspi_accessible_get_name(object, &error), error);
}

std::optional<std::string> textOf(AtspiAccessible* object)
{
    // The interface comes with its own reference, released at the end whatever the outcome.
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (!text)
        return std::nullopt;
    GError* error = nullptr;
    // A failed count gives nullopt even though the object has a Text interface; a failed read of
    // the text gives an empty string instead.
    gint count = atspi_text_get_character_count(text, &error);
    std::optional<std::string> result;
    if (!error)
        result = take(atspi_text_get_text(text, 0, count, &error), error);
    else
        g_error_free(error);
    g_object_unref(text);
    return result;
}

std::vector<std::string> actionsOf(AtspiAccessible* object)
{
    std::vector<std::string> names;
    AtspiAction* action = atspi_accessible_get_action_iface(object);
    if (!action)
        return names;
    GError* error = nullptr;
    // A failed count reads as no actions at all.
    gint count = atspi_action_get_n_actions(action, &error);
    if (error) {
        g_error_free(error);
        count = 0;
    }
    for (gint i = 0; i < count; ++i) {
        error = nullptr;
        // Names are pushed in action-index order, which perform relies on to turn a name back into
        // an index.
        names.push_back(take(atspi_action_get_action_name(action, i, &error), error));
    }
    g_object_unref(action);
    return names;
}

// Appends the object before its descendants, so each node's subtree follows it directly at greater
// depths.
void collect(AtspiAccessible* object, int depth, std::vector<AccessibleNode>& nodes)
{
    AccessibleNode node;
    // A new reference, because the caller's reference to the object is dropped once this call
    // returns.
    node.object = adopt(static_cast<AtspiAccessible*>(g_object_ref(object)));
    node.depth = depth;
    node.role = roleOf(object);
    node.name = nameOf(object);
    GError* error = nullptr;
    node.description = take(atspi_accessible_get_description(object, &error), error);
    node.text = textOf(object);
    node.actions = actionsOf(object);
    // Without a state set every flag keeps its false default, so the node reads as disabled and
    // not showing.
    if (AtspiStateSet* states = atspi_accessible_get_state_set(object)) {
        node.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
        node.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        node.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        node.selected = atspi_state_set_contains(states, ATSPI_STATE_SELECTED);
        node.defunct = atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
        g_object_unref(states);
    }
    nodes.push_back(std::move(node));

    error = nullptr;
    // A failed child count leaves the node as a leaf, with the node itself already recorded.
    gint count = atspi_accessible_get_child_count(object, &error);
    if (error) {
        g_error_free(error);
        return;
    }
    for (gint i = 0; i < count; ++i) {
        error = nullptr;
        // A child that cannot be fetched is skipped, and its siblings are still read.
        auto child = adopt(atspi_accessible_get_child_at_index(object, i, &error));
        if (error)
            g_error_free(error);
        if (child)
            collect(child.get(), depth + 1, nodes);
    }
}

} // namespace

// Example: "a\tb\nc" becomes "a b\nc" with a literal backslash and n; other control characters
// pass through unchanged.
std::string oneLine(const std::string& text)
{
    std::string result;
    for (char c : text) {
        if (c == '\n')
            result += "\\n";
        else if (c == '\t')
            result += ' ';
        else
            result += c;
    }
    return result;
}

// Linear scan, so the first match in tree order wins; a name of nullopt matches any name, while an
// empty string matches only empty names.
const AccessibleNode* ApplicationSnapshot::find(const std::string& role, const std::optional<std::string>& name) const
{
    for (const auto& node : nodes) {
        if (node.role == role && (!name || node.name == *name))
            return &node;
    }
    return nullptr;
}

std::vector<const AccessibleNode*> ApplicationSnapshot::childrenOf(const AccessibleNode& parent) const
{
    std::vector<const AccessibleNode*> children;
    // Valid only when parent is an element of this same vector.
    auto index = static_cast<std::size_t>(&parent - nodes.data());
    // The scan stops at the first node no deeper than parent, the end of its subtree. Example:
    // depths 1,2,3,2,1 with parent at index 0 give children at indices 1 and 3.
    for (std::size_t i = index + 1; i < nodes.size() && nodes[i].depth > parent.depth; ++i) {
        if (nodes[i].depth == parent.depth + 1)
            children.push_back(&nodes[i]);
    }
    return children;
}

std::vector<const AccessibleNode*> ApplicationSnapshot::all(const std::string& role) const
{
    std::vector<const AccessibleNode*> found;
    for (const auto& node : nodes) {
        if (node.role == role)
            found.push_back(&node);
    }
    return found;
}

const AccessibleNode* ApplicationSnapshot::focused() const
{
    // The innermost focused object: a window is focused along with its control.
    const AccessibleNode* found = nullptr;
    for (const auto& node : nodes) {
        // Each later match replaces the earlier one, so the last focused non-window object in tree
        // order is returned.
        if (node.focused && node.role != "frame" && node.role != "dialog" && node.role != "alert")
            found = &node;
    }
    return found;
}

std::optional<std::string> ApplicationSnapshot::statusText() const
{
    // The status text is the status bar's accessible name, not its Text interface.
    const AccessibleNode* status = find("status bar");
    if (!status)
        return std::nullopt;
    return status->name;
}

std::optional<std::string> ApplicationSnapshot::headline() const
{
    // The first label of the window: images and fillers come before it.
    const AccessibleNode* frame = find("frame");
    if (!frame)
        return std::nullopt;
    auto index = static_cast<std::size_t>(frame - nodes.data());
    // The first label anywhere in the first frame's subtree, at any depth.
    for (std::size_t i = index + 1; i < nodes.size() && nodes[i].depth > frame->depth; ++i) {
        if (nodes[i].role == "label")
            return nodes[i].name;
    }
    return std::nullopt;
}

std::optional<bool> ApplicationSnapshot::buttonEnabled(const std::string& name) const
{
    const AccessibleNode* frame = find("frame");
    for (const auto& node : nodes) {
        // The pointer comparison skips buttons earlier in tree order than the first frame; buttons
        // in later windows still count. A hidden button of that name is passed over for a showing
        // one.
        if (node.role == "push button" && node.name == name && node.showing && (!frame || &node > frame))
            return node.enabled;
    }
    return std::nullopt;
}

std::vector<std::string> ApplicationSnapshot::popUpItems() const
{
    std::vector<std::string> items;
    const AccessibleNode* box = find("combo box");
    if (!box)
        return items;
    // Items are the combo box's grandchildren: each child list's own children, in tree order.
    for (const AccessibleNode* list : childrenOf(*box)) {
        for (const AccessibleNode* item : childrenOf(*list))
            items.push_back(item->name);
    }
    return items;
}

std::optional<std::string> ApplicationSnapshot::popUpValue() const
{
    const AccessibleNode* box = find("combo box");
    if (!box)
        return std::nullopt;
    for (const AccessibleNode* list : childrenOf(*box)) {
        for (const AccessibleNode* item : childrenOf(*list)) {
            // The first selected grandchild; nullopt when none is selected.
            if (item->selected)
                return item->name;
        }
    }
    return std::nullopt;
}

const AccessibleNode* ApplicationSnapshot::sheet() const
{
    for (const auto& node : nodes) {
        // Depth 1 is a top-level window, because snapshot starts each window at that depth.
        if (node.depth == 1 && (node.role == "dialog" || node.role == "alert" || node.role == "file chooser") && node.showing)
            return &node;
    }
    return nullptr;
}

bool ApplicationSnapshot::isTornDown() const
{
    const AccessibleNode* frame = find("frame");
    // With no showing frame the reading counts as torn down before any object is checked for
    // defunct.
    if (!frame || !frame->showing)
        return true;
    // Any defunct object in any window of the snapshot is enough.
    return std::any_of(nodes.begin(), nodes.end(), [](const AccessibleNode& node) { return node.defunct; });
}

// Builds tab-separated key=value fields, each present only when its object exists.
std::string ApplicationSnapshot::describe() const
{
    auto enabled = [](const AccessibleNode& node) { return node.enabled ? "enabled" : "disabled"; };
    std::string line;
    if (auto text = headline())
        line += "title=" + oneLine(*text);
    if (const AccessibleNode* box = find("combo box")) {
        line += "\tdestinations=" + std::string(enabled(*box)) + ":";
        const auto value = popUpValue();
        for (const auto& item : popUpItems())
            line += std::string(" ") + (value && item == *value ? "*" : "") + "[" + item + "]";
    }
    if (auto text = statusText())
        line += "\tstatus=" + oneLine(*text);
    if (const AccessibleNode* progress = find("progress bar"))
        line += std::string("\tprogress=") + (progress->showing ? "running" : "hidden");
    const AccessibleNode* frame = find("frame");
    for (const auto& node : nodes) {
        // Window buttons are listed only while no sheet is showing; the sheet's own buttons follow
        // under its field instead.
        if (node.role == "push button" && node.showing && frame && node.depth > frame->depth && !sheet())
            line += "\tbutton=" + node.name + " (" + enabled(node) + ")";
    }
    if (const AccessibleNode* front = sheet()) {
        line += "\tsheet=" + oneLine(front->name);
        // Walks the sheet's whole subtree, the same way childrenOf scans, but at every depth.
        for (const AccessibleNode* node = front + 1; node < nodes.data() + nodes.size() && node->depth > front->depth; ++node) {
            if (node->role == "push button")
                line += " [" + node->name + "]";
        }
    }
    if (const AccessibleNode* focus = focused())
        line += "\tfocus=" + focus->role + ":" + oneLine(focus->name);
    return line;
}

// Holds the vector that heard appends to; the vector's address is the callback's user data, so it
// must stay where it is for the listener's lifetime.
struct ApplicationReader::Listener {
    AtspiEventListener* listener = nullptr;
    std::vector<std::string> announced;
};

namespace {

void heard(AtspiEvent* event, void* data)
{
    // The listener owns the event it is handed.
    std::unique_ptr<AtspiEvent, void (*)(AtspiEvent*)> owned(event, [](AtspiEvent* held) {
        g_boxed_free(ATSPI_TYPE_EVENT, held);
    });
    auto* listener = static_cast<std::vector<std::string>*>(data);
    // Events without a source or from any other role are dropped; owned still frees them.
    if (!event->source || roleOf(event->source) != "status bar")
        return;
    // The toolkit's announcement carries the object whose name changed, not
    // the new name: the text is asked of the object itself.
    listener->push_back(nameOf(event->source));
}

} // namespace

std::unique_ptr<ApplicationReader> ApplicationReader::attach(int pid, std::chrono::milliseconds limit, std::string& whyNot,
    const std::string& windowRole)
{
    // Return values 0 and 1 both let the attach go on; only larger ones stop it.
    if (atspi_init() > 1) {
        whyNot = "the accessibility library could not start";
        return nullptr;
    }
    atspi_set_timeout(5000, 15000);
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string seen;
    // Each round rereads the whole desktop until the deadline passes.
    while (std::chrono::steady_clock::now() < deadline) {
        seen.clear();
        auto desktop = adopt(atspi_get_desktop(0));
        // The list of applications changes while we look for ours.
        if (desktop) {
            atspi_accessible_set_cache_mask(desktop.get(), ATSPI_CACHE_NONE);
            atspi_accessible_clear_cache(desktop.get());
        }
        GError* error = nullptr;
        // A missing desktop or a failed count gives no applications, and the loop tries again
        // after the pause.
        gint count = desktop ? atspi_accessible_get_child_count(desktop.get(), &error) : 0;
        if (error) {
            g_error_free(error);
            count = 0;
        }
        for (gint i = 0; i < count; ++i) {
            error = nullptr;
            auto application = adopt(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
            if (error) {
                g_error_free(error);
                continue;
            }
            if (!application)
                continue;
            guint applicationPid = atspi_accessible_get_process_id(application.get(), &error);
            if (error) {
                g_error_free(error);
                continue;
            }
            // Other process ids are gathered for the failure message; seen is cleared each round,
            // so only the last round's ids are reported.
            if (static_cast<int>(applicationPid) != pid) {
                seen += " " + std::to_string(applicationPid);
                continue;
            }
            // Read afresh every time: what the window shows changes under us.
            atspi_accessible_set_cache_mask(application.get(), ATSPI_CACHE_NONE);
            std::unique_ptr<ApplicationReader> reader(new ApplicationReader(application));
            // Only a window, not the bare application object, is worth reading.
            bool shown = false;
            // The window wait gets only what is left of the same deadline; once that has passed,
            // waitFor still takes one snapshot.
            reader->waitFor([&](const ApplicationSnapshot& snapshot) { return snapshot.find(windowRole) != nullptr; },
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()), &shown);
            // Once the process is found, a missing window ends the attach rather than the polling
            // going on.
            if (!shown) {
                whyNot = "the application's window did not appear on the accessibility bus";
                return nullptr;
            }
            return reader;
        }
        // Drains pending main-context work before the pause, so bus replies and signals do not
        // pile up between rounds.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(50ms);
    }
    // Example: pid 42 with applications of processes 7 and 9 gives "process 42 did not appear on
    // the accessibility bus (it has the applications of processes 7 9)".
    whyNot = "process " + std::to_string(pid) + " did not appear on the accessibility bus (it has"
        + (seen.empty() ? std::string(" no application") : " the applications of processes" + seen) + ")";
    return nullptr;
}

ApplicationReader::ApplicationReader(std::shared_ptr<_AtspiAccessible> application)
    : application_(std::move(application))
    , listener_(std::make_unique<Listener>())
{
    // No destroy notify: the vector belongs to listener_ and outlives the registration, which the
    // destructor removes.
    listener_->listener = atspi_event_listener_new(heard, &listener_->announced, nullptr);
    GError* error = nullptr;
    // A failed registration is ignored, so announcements then just stays empty.
    atspi_event_listener_register(listener_->listener, "object:property-change:accessible-name", &error);
    if (error)
        g_error_free(error);
}

ApplicationReader::~ApplicationReader()
{
    if (listener_->listener) {
        GError* error = nullptr;
        atspi_event_listener_deregister(listener_->listener, "object:property-change:accessible-name", &error);
        if (error)
            g_error_free(error);
        // Deregistered before the last reference goes, so heard can no longer be called with the
        // vector as its data.
        g_object_unref(listener_->listener);
    }
}

void ApplicationReader::pumpEvents()
{
    // Runs every dispatch that is ready without blocking; this is the only place queued events
    // reach heard.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

ApplicationSnapshot ApplicationReader::snapshot()
{
    // Pending events are handled before the read, so their announcements are recorded first.
    pumpEvents();
    ApplicationSnapshot snapshot;
    atspi_accessible_clear_cache(application_.get());
    GError* error = nullptr;
    gint count = atspi_accessible_get_child_count(application_.get(), &error);
    if (error) {
        g_error_free(error);
        return snapshot;
    }
    for (gint i = 0; i < count; ++i) {
        error = nullptr;
        auto window = adopt(atspi_accessible_get_child_at_index(application_.get(), i, &error));
        if (error)
            g_error_free(error);
        // Windows start at depth 1, which sheet relies on.
        if (window)
            collect(window.get(), 1, snapshot.nodes);
    }
    return snapshot;
}

ApplicationSnapshot ApplicationReader::waitFor(const std::function<bool(const ApplicationSnapshot&)>& wanted,
    std::chrono::milliseconds limit, bool* held)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        ApplicationSnapshot current = snapshot();
        bool holds = wanted(current);
        // The deadline is checked after the read, so a condition that holds on the last read still
        // counts; there is always at least one snapshot.
        if (holds || std::chrono::steady_clock::now() >= deadline) {
            if (held)
                *held = holds;
            return current;
        }
        std::this_thread::sleep_for(20ms);
    }
}

bool ApplicationReader::perform(const AccessibleNode& node, const std::string& action)
{
    AtspiAction* actions = atspi_accessible_get_action_iface(node.object.get());
    if (!actions)
        return false;
    // Names are reread from the live object rather than taken from node.actions, so the index
    // matches its current actions.
    const auto names = actionsOf(node.object.get());
    auto found = std::find(names.begin(), names.end(), action);
    bool done = false;
    if (found != names.end()) {
        GError* error = nullptr;
        // The action index is the name's position, because actionsOf lists names in index order;
        // an unknown name leaves done false.
        done = atspi_action_do_action(actions, static_cast<gint>(found - names.begin()), &error);
        if (error) {
            g_error_free(error);
            done = false;
        }
    }
    g_object_unref(actions);
    return done;
}

std::vector<std::string> ApplicationReader::announcements()
{
    pumpEvents();
    // Returns a copy of every announcement since the reader was built; nothing is ever cleared.
    return listener_->announced;
}

} // namespace quillmark::windowreader
