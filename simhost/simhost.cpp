/*
 * Plays the host application towards plug-ins: it installs effects and general plug-ins, builds
 * the records for their entry points and keeps count of what they take. Acquiring a suite or a
 * handle passes through Enter, which logs the call and may inject a fault, and enters the resource
 * in a ledger; a release works only on what that ledger holds. An effect is installed, globally
 * set up and given its parameters, in that order, before EffectByName can return it. Undo works on
 * whole copies of the project, taken when the outermost undo group opens.
 */
#include "simhost/simhost.h"

#include "simhost/core/platform.h"

#include <cstddef>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <thread>
#include <utility>

namespace simhost {

// ---- host ---------------------------------------------------------------------------------

namespace {

// Null while no host exists, which Current turns into an exception.
Host* g_current = nullptr;

}  // namespace

// The storage is an array of max_align_t cells so that a plug-in may put an object of any ordinary
// type at its start. `size` is the byte count asked for, not the rounded storage.
struct HandleBlock {
    std::unique_ptr<std::max_align_t[]> storage;
    A_u_longlong size = 0;
    int locks = 0;
};

}  // namespace simhost

// The opaque handle record of the effect side.
struct PF_HandleRecord {
    // A plug-in holds only the address of this record, which is also its key in the ledger; it
    // reaches the bytes through LockHandle.
    simhost::HandleBlock block;
};

namespace simhost {

// A second host throws before it changes anything, and since its destructor then never runs, the
// first one stays current.
Host::Host() {
    if (g_current != nullptr) throw std::logic_error("only one simhost::Host at a time");
    g_current = this;
    FillBasicSuite(&basic_suite_);
    FillUtilCallbacks(&utils_);
    RegisterProjectSuites(*this);
    RegisterStreamSuites(*this);
    RegisterGeneralSuites(*this);
    RegisterParamSuites(*this);
    RegisterRenderSuites(*this);
}

// A setting of 0 or less means one thread for each usable processor.
int Host::threads() const {
    if (threads_ > 0) return threads_;
    return UsableProcessors();
}

// The scan runs to the end, so of several effects with the same name the last one set up wins;
// null when there is none.
const EffectDefinition* Host::EffectByName(const std::string& name) {
    const InstalledEffect* found = nullptr;
    for (const InstalledEffect& ie : installed_) {
        if (ie.name == name && ie.set_up) found = &ie;
    }
    return found;
}

// A render may hit the same broken expression in frame after frame; the set lets each distinct
// text into the messages once.
void Host::ReportExpressionError(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reported_expression_errors_.insert(message).second) messages_.push_back(message);
}

// The death hooks run first, while the suites, the ledger and g_current are still in place,
// because a hook may call back into the host.
Host::~Host() {
    // The host shuts its general plug-ins down when it quits.
    Shutdown();
    for (InstalledEffect& e : installed_) {
        // Handles the effect still owns are the host's to free at exit.
        e.global_data = nullptr;
    }
    g_current = nullptr;
}

Host& Host::Current() {
    if (g_current == nullptr) throw std::logic_error("no simhost::Host");
    return *g_current;
}

namespace {
// A handle of 64 bytes is logged as host_new_handle(64); a call without arguments as its bare
// name.
std::string CallText(const char* name, const std::string& args) {
    return args.empty() ? std::string(name) : std::string(name) + "(" + args + ")";
}
}  // namespace

// The call log grows with every host call; a long run keeps it off (set_call_log), and then
// only the calls that fault injection fails are written down.
A_Err Host::Enter(const char* name, const std::string& args) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Asked on every call, logged or not, so switching the log off does not change which calls
    // fault injection sees.
    const A_Err err = faults_.Check();
    if (call_log_) calls_.push_back(CallText(name, args));
    if (err != 0) faults_.AddFailedCall(CallText(name, args));
    return err;
}

A_Err Host::EnterRelease(const char* name, const std::string& args) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The verdict is taken before any text is built, because building it can run out of memory: an
    // injected error then still reaches the caller and takes precedence over the out-of-memory
    // code.
    const A_Err err = faults_.CheckRelease();
    try {
        if (call_log_) calls_.push_back(CallText(name, args));
        if (err != 0) faults_.AddFailedCall(CallText(name, args));
    } catch (const std::bad_alloc&) {
        // A release lets go even when the host runs out of memory on the way: its caller
        // releases and reports this code.
        return err != 0 ? err : PF_Err_OUT_OF_MEMORY;
    }
    return err;
}

void Host::set_call_log(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    call_log_ = on;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    if (!on) std::vector<std::string>().swap(calls_);
}

// A copy, so the caller can read it while other threads go on logging.
std::vector<std::string> Host::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void Host::ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

// With poisoning off the bytes become zero, so callers can count on them being written either way.
void Host::Poison(void* bytes, std::size_t n) const {
    if (bytes != nullptr && n > 0) std::memset(bytes, poison_ ? poison_pattern_ : 0, n);
}

// Version -1 withholds every version of the suite.
void Host::WithholdSuite(const std::string& name, A_long version) { withheld_.emplace(name, version); }

bool Host::Withheld(const std::string& name, A_long version) const {
    return withheld_.count({name, version}) != 0 || withheld_.count({name, -1}) != 0;
}

// The type filter applies only to lights, and only when it is switched on. A parallel light then
// has an anchor point and a position but no cone streams; an ambient light has none of the four.
bool Host::LayerHasStream(const Layer& layer, AEGP_LayerStream which) const {
    if (layer.Find(which) == nullptr) return false;
    if (!light_streams_by_type_ || layer.object_type != AEGP_ObjectType_LIGHT) return true;
    const AEGP_LightType type = layer.light_type;
    switch (which) {
        case AEGP_LayerStream_CONE_ANGLE:
        case AEGP_LayerStream_CONE_FEATHER: return type == AEGP_LightType_SPOT;
        case AEGP_LayerStream_ANCHORPOINT: return type == AEGP_LightType_SPOT || type == AEGP_LightType_PARALLEL;
        case AEGP_LayerStream_POSITION: return type != AEGP_LightType_AMBIENT;
        default: return true;
    }
}

// Only the pointer is kept, so the table must outlive the host's use of it. Registering the same
// name and version again replaces the table.
void Host::RegisterSuite(const std::string& name, A_long version, const void* table) {
    suites_[{name, version}] = table;
}

SPErr Host::AcquireSuite(const char* name, A_long version, const void** suite) {
    if (suite == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *suite = nullptr;
    if (A_Err err = Enter("AcquireSuite", std::string(name) + " " + std::to_string(version))) {
        return err;
    }
    auto it = suites_.find({name, version});
    // Unknown, withheld and fault-injected suites all give the same error, with *suite left null.
    if (it == suites_.end() || faults_.SuiteUnavailable(name, version) || Withheld(name, version)) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *suite = it->second;
    // Held suites are told apart by name and version (the registry entry), not by table:
    // versions with the same layout share one table.
    ledger_.Acquire(Resource::kSuite, &it->first, std::string(name) + " " + std::to_string(version));
    return 0;
}

SPErr Host::ReleaseSuite(const char* name, A_long version) {
    const A_Err err = EnterRelease("ReleaseSuite", std::string(name) + " " + std::to_string(version));
    auto it = suites_.find({name, version});
    // The suite is let go even when a fault was injected, so the ledger stays right; the injected
    // code is reported ahead of the bad-parameter one.
    if (it == suites_.end() || !ledger_.Release(Resource::kSuite, &it->first)) {
        return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    }
    return err;
}

PF_Handle Host::NewHandle(A_u_longlong size) {
    if (Enter("host_new_handle", std::to_string(size)) != 0) return nullptr;
    auto* h = new PF_HandleRecord;
    // Rounds up to whole cells: with 16-byte cells, 20 bytes take (20 + 15) / 16 = 2 cells. Size 0
    // still gets one cell, so locking such a handle gives a real address.
    const std::size_t cells = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    const std::size_t n = cells > 0 ? cells : 1;
    h->block.storage.reset(new std::max_align_t[n]);
    Poison(h->block.storage.get(), n * sizeof(std::max_align_t));  // a fresh handle's contents are undefined
    h->block.size = size;
    ledger_.Acquire(Resource::kHandle, h, "handle of " + std::to_string(size) + " bytes");
    return h;
}

void* Host::LockHandle(PF_Handle h) {
    // The ledger is asked before the record is read, so a handle already disposed of gives null
    // instead of a read of freed memory.
    if (h == nullptr || !ledger_.Holds(Resource::kHandle, h)) return nullptr;
    ++h->block.locks;
    return h->block.storage.get();
}

// An unlock without a matching lock does nothing, which keeps the count from going below 0.
void Host::UnlockHandle(PF_Handle h) {
    if (h != nullptr && ledger_.Holds(Resource::kHandle, h) && h->block.locks > 0) {
        --h->block.locks;
    }
}

// The lock count is not consulted: a locked handle is freed too. Disposing of the same handle
// twice does nothing the second time.
void Host::DisposeHandle(PF_Handle h) {
    if (h == nullptr || !ledger_.Release(Resource::kHandle, h)) return;
    delete h;
}

// The size as requested; 0 for a handle not held, as for a held one of no bytes.
A_u_longlong Host::HandleSize(PF_Handle h) {
    return h != nullptr && ledger_.Holds(Resource::kHandle, h) ? h->block.size : 0;
}

std::shared_ptr<LoadedLibrary> Host::LoadLibrary(const std::string& path) { return LoadPluginLibrary(path); }

InstalledEffect& Host::InstallEffect(std::shared_ptr<LoadedLibrary> library) {
    // Checked before an entry is added, so a rejected library leaves the list of effects as it
    // was.
    if (library->pipl.kind != "eFKT") {
        throw LoadError(library->path + ": PiPL kind is '" + library->pipl.kind + "', not an effect (eFKT)");
    }
    InstalledEffect& e = installed_.emplace_back();
    e.key = next_key_++;
    e.entry = reinterpret_cast<PF_EffectEntryFunc>(library->entry);
    e.name = library->pipl.name;
    e.category = library->pipl.category;
    e.match_name = library->pipl.match_name;
    // Moved last, since the lines above still read from it. Holding the library keeps the code
    // behind `entry` loaded.
    e.library = std::move(library);
    return e;
}

InstalledEffect* Host::FindInstalledEffect(AEGP_InstalledEffectKey key) {
    for (InstalledEffect& e : installed_) {
        if (e.key == key) return &e;
    }
    return nullptr;
}

CallContext* ContextOf(PF_ProgPtr effect_ref) { return reinterpret_cast<CallContext*>(effect_ref); }

void Host::BuildInData(CallContext& ctx, PF_InData* in) {
    // Poisoned first: what the host does not define for the command stays poisoned — the
    // reserved field and blocks, the sound fields (the effect renders no audio), the padding,
    // and without an instance everything of a layer and a time.
    PoisonRecord(in);
    FillInteractCallbacks(&in->inter);
    Poison(in->inter.reserved_str, sizeof(in->inter.reserved_str));
    Poison(in->inter.reserved, sizeof(in->inter.reserved));
    in->utils = &utils_;
    // The context is passed by address and ContextOf casts it back, so it must outlive every call
    // made with this record.
    in->effect_ref = reinterpret_cast<PF_ProgPtr>(&ctx);
    in->quality = 0;
    in->version = {13, 28};
    in->serial_num = 0;
    in->appl_id = 0;
    // Parameter 0 is the input layer, which effect.params does not hold: three added parameters
    // count as 4.
    in->num_params = ctx.effect != nullptr ? static_cast<A_long>(ctx.effect->params.size() + 1) : 0;
    in->what_cpu = 0;
    in->what_fpu = 0;
    in->in_flags = 0;
    in->global_data = ctx.effect != nullptr ? ctx.effect->global_data : nullptr;
    in->sequence_data = nullptr;  // the effect keeps none
    in->frame_data = nullptr;
    in->pica_basicP = &basic_suite_;
    const EffectInstance* inst = project_.FindEffect(ctx.instance);
    if (inst == nullptr) return;
    // Neutral values for a call outside a render; PrepareFrame in render.cpp overwrites the time,
    // size, downsampling and pixel aspect for its frame.
    in->current_time = 0;
    in->time_step = 1;
    in->total_time = 0;
    in->local_time_step = 1;
    in->time_scale = 30;
    in->field = PF_Field_FRAME;
    in->shutter_angle = 0;
    in->shutter_phase = 0;
    in->width = 0;
    in->height = 0;
    in->extent_hint = {0, 0, 0, 0};
    in->output_origin_x = 0;
    in->output_origin_y = 0;
    in->downsample_x = {1, 1};
    in->downsample_y = {1, 1};
    in->pixel_aspect_ratio = {1, 1};
    in->pre_effect_source_origin_x = 0;
    in->pre_effect_source_origin_y = 0;
    // The size is the layer's at full resolution; when the layer is gone it stays 0 by 0.
    if (const Layer* layer = project_.FindLayer(inst->layer)) {
        in->width = layer->width;
        in->height = layer->height;
        in->extent_hint = {0, 0, layer->width, layer->height};
    }
}

void Host::PoisonUnusedParamBytes(PF_ParamDef* def) const {
    if (def == nullptr) return;
    std::size_t used = sizeof(def->u);  // types not listed keep their union as it is
    switch (def->param_type) {
        case PF_Param_LAYER: used = sizeof(PF_LayerDef); break;
        case PF_Param_CHECKBOX:
            used = sizeof(PF_CheckBoxDef);
            Poison(&def->u.bd.reserved, sizeof(def->u.bd.reserved));
            Poison(&def->u.bd.reserved1, sizeof(def->u.bd.reserved1));
            break;
        case PF_Param_POPUP: used = sizeof(PF_PopupDef); break;
        case PF_Param_FLOAT_SLIDER: used = sizeof(PF_FloatSliderDef); break;
        case PF_Param_ANGLE: used = sizeof(PF_AngleDef); break;
        case PF_Param_GROUP_START:
        case PF_Param_GROUP_END: used = 0; break;
        default: break;
    }
    // Clears the union's tail behind the member in use. Group markers use none of it, so all of it
    // goes; an unlisted type has a tail of 0 bytes, and Poison does nothing.
    Poison(reinterpret_cast<char*>(&def->u) + used, sizeof(def->u) - used);
    Poison(&def->unused, sizeof(def->unused));
}

// Only reserved fields are touched; the pixel pointer, size and row bytes stay valid, so this can
// run on a world just before it is handed over.
void Host::PoisonWorldReserved(PF_EffectWorld* world) const {
    if (world == nullptr) return;
    Poison(&world->reserved1, sizeof(world->reserved1));
    Poison(&world->reserved_long1, sizeof(world->reserved_long1));
    Poison(&world->reserved_long2, sizeof(world->reserved_long2));
    Poison(&world->reserved_long3, sizeof(world->reserved_long3));
    Poison(&world->reserved_long4, sizeof(world->reserved_long4));
}

PF_OutData Host::NewOutData() const {
    // Everything the plug-in is to set is poisoned; the two flag words are defined, since the
    // plug-in ORs its flags into them.
    PF_OutData out;
    PoisonRecord(&out);
    out.out_flags = 0;
    out.out_flags2 = 0;
    return out;
}

PF_Err Host::CallEffect(InstalledEffect& effect, PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                        PF_ParamDef** params, PF_LayerDef* output, void* extra) {
    return effect.entry(cmd, in_data, out_data, params, output, extra);
}

PF_Err Host::GlobalSetup(InstalledEffect& effect) {
    CallContext ctx{&effect};
    PF_InData in;
    BuildInData(ctx, &in);
    PF_OutData out = NewOutData();
    const PF_Err err = CallEffect(effect, PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr, nullptr);
    effect.my_version = out.my_version;
    effect.out_flags = out.out_flags;
    effect.out_flags2 = out.out_flags2;
    // NewOutData leaves global_data poisoned, so it is taken only from a setup that succeeded;
    // after a failure it might be the pattern, not a pointer.
    if (err == PF_Err_NONE) effect.global_data = out.global_data;
    return err;
}

PF_Err Host::GlobalSetdown(InstalledEffect& effect) {
    CallContext ctx{&effect};
    PF_InData in;
    BuildInData(ctx, &in);
    PF_OutData out = NewOutData();
    const PF_Err err = CallEffect(effect, PF_Cmd_GLOBAL_SETDOWN, &in, &out, nullptr, nullptr, nullptr);
    // Read back from the input record, where the effect clears it; the output record's field
    // starts out poisoned.
    effect.global_data = in.global_data;
    return err;
}

PF_Err Host::ParamsSetup(InstalledEffect& effect) {
    CallContext ctx{&effect};
    ctx.in_params_setup = true;
    // Emptied so that a repeated setup does not append to the old list; set_up stays false during
    // the call, which hides the effect from EffectByName.
    effect.params.clear();
    effect.set_up = false;
    PF_InData in;
    BuildInData(ctx, &in);
    PF_OutData out = NewOutData();
    const PF_Err err = CallEffect(effect, PF_Cmd_PARAMS_SETUP, &in, &out, nullptr, nullptr, nullptr);
    // The count includes the input layer, so three added parameters need num_params 4. The right
    // side is at least 1, so a zeroed field left unset cannot match.
    effect.set_up = err == PF_Err_NONE && out.num_params == static_cast<A_long>(effect.params.size() + 1);
    return err;
}

int Host::AddEffectInstance(int layer_id, InstalledEffect& effect) {
    return simhost::AddEffectInstance(project_, layer_id, effect);
}

Value4 Host::StreamValue(const Layer& layer, AEGP_LayerStream which, double seconds, bool /*pre_expression*/) {
    return layer.ValueAt(which, seconds);
}

GeneralPlugin& Host::LoadGeneralPlugin(std::shared_ptr<LoadedLibrary> library) {
    if (library->pipl.kind != "AEgx") {
        throw LoadError(library->path + ": PiPL kind is '" + library->pipl.kind + "', not a general plug-in (AEgx)");
    }
    GeneralPlugin& p = general_.emplace_back();
    p.library = std::move(library);
    // The entry is in the list with its id before the plug-in's code runs, so PluginById finds it
    // during initialisation.
    p.plugin_id = NewPluginId();
    auto entry = reinterpret_cast<AEGP_PluginInitFuncPrototype>(p.library->entry);
    // A failing entry point does not throw: its code is kept in entry_result for the caller to
    // look at.
    p.entry_result = entry(&basic_suite_, 13, 28, p.plugin_id, &p.refcon);
    return p;
}

GeneralPlugin* Host::PluginById(AEGP_PluginID id) {
    for (GeneralPlugin& p : general_) {
        if (p.plugin_id == id) return &p;
    }
    return nullptr;
}

A_Err Host::UpdateMenus() {
    return CallHooks(update_menu_hooks_, by_id(), [](GeneralPlugin& p, const UpdateMenuHookEntry& h, bool*) {
        return h.hook(p.refcon, h.refcon, 0);
    });
}

A_Err Host::RunCommand(AEGP_Command command, bool* handled) {
    *handled = false;
    return CallHooks(command_hooks_, by_id(), [&](GeneralPlugin& p, const CommandHookEntry& h, bool* stop) -> A_Err {
        // A hook registered for command 0 sees all commands; others are passed over without an
        // error or a stop.
        if (h.command != 0 && h.command != command) return 0;
        // The hook is told whether the command was already handled and may change that. An error
        // or a handled command asks for the remaining hooks to be skipped.
        A_Boolean done = *handled ? 1 : 0;
        const A_Err err = h.hook(p.refcon, h.refcon, command, h.priority, done, &done);
        *handled = done != 0;
        *stop = err != 0 || *handled;
        return err;
    });
}

// The hooks share one max_sleep, so a later hook sees what an earlier one wrote.
A_Err Host::Idle(A_long* max_sleep) {
    return CallHooks(idle_hooks_, by_id(), [&](GeneralPlugin& p, const IdleHookEntry& h, bool*) {
        return h.hook(p.refcon, h.refcon, max_sleep);
    });
}

A_Err Host::Shutdown() {
    return CallHooks(death_hooks_, by_id(), [](GeneralPlugin& p, const DeathHookEntry& h, bool*) {
        const A_Err err = h.hook(p.refcon, h.refcon);
        // Set even when the hook reports an error.
        p.dead = true;
        return err;
    });
}

const MenuItem* Host::FindMenuItem(const std::string& text) const {
    for (const MenuItem& m : menu_) {
        if (m.text == text) return &m;
    }
    return nullptr;
}

A_Err Host::StartUndoGroup(const std::string& name) {
    // Only the outermost group takes a name and a snapshot: group B inside group A ends up as one
    // undo step called A.
    if (undo_depth_++ == 0) {
        undo_name_ = name;
        undo_snapshot_ = project_;
    }
    ledger_.Acquire(Resource::kUndoGroup, this, "undo group \"" + name + "\"");
    return 0;
}

A_Err Host::EndUndoGroup() {
    if (undo_depth_ == 0 || !ledger_.Release(Resource::kUndoGroup, this)) return PF_Err_BAD_CALLBACK_PARAM;
    // The snapshot is the project from before the group, so restoring it undoes everything done
    // inside, nested groups included.
    if (--undo_depth_ == 0) undo_stack_.emplace_back(undo_name_, undo_snapshot_);
    return 0;
}

// Refused while a group is open. The whole project is assigned over, so look layers and effect
// instances up again afterwards instead of keeping pointers to them.
bool Host::Undo() {
    if (undo_stack_.empty() || undo_depth_ != 0) return false;
    project_ = undo_stack_.back().second;
    undo_stack_.pop_back();
    return true;
}

// Oldest first; the last name is the step Undo takes back next.
const std::vector<std::string> Host::UndoNames() const {
    std::vector<std::string> names;
    for (const auto& [name, snapshot] : undo_stack_) names.push_back(name);
    return names;
}

// Pointers to the instance's own definitions, not copies: writing through them changes the
// project, and they hold only while its parameter list is not resized or replaced. Empty for an
// unknown instance.
std::vector<PF_ParamDef*> Host::InstanceParams(int instance) {
    std::vector<PF_ParamDef*> out;
    if (EffectInstance* inst = project_.FindEffect(instance)) {
        for (ParamStream& p : inst->params) out.push_back(&p.def);
    }
    return out;
}

}  // namespace simhost
