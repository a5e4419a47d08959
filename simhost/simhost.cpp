#include "simhost/simhost.h"

#include "simhost/callback_wall.h"
#include "simhost/expressions.h"
#include "simhost/platform.h"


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

// ---- ledger -------------------------------------------------------------------------------

const char* ResourceName(Resource r) {
    switch (r) {
        case Resource::kHandle: return "handle";
        case Resource::kMemHandle: return "memory handle";
        case Resource::kStream: return "stream";
        case Resource::kEffectRef: return "effect reference";
        case Resource::kSuite: return "suite";
        case Resource::kCollection: return "collection";
        case Resource::kWorld: return "world";
        case Resource::kParamCheckout: return "parameter checkout";
        case Resource::kUndoGroup: return "undo group";
        case Resource::kStreamValue: return "stream value";
    }
    return "?";
}

void Ledger::Acquire(Resource kind, const void* key, std::string what) {
    held_.emplace(Key{kind, key, ++serial_}, std::move(what));
}

bool Ledger::Release(Resource kind, const void* key) {
    // The oldest matching entry goes first (suites can be acquired more than once).
    auto it = held_.lower_bound(Key{kind, key, 0});
    if (it == held_.end() || it->first.kind != kind || it->first.key != key) return false;
    held_.erase(it);
    return true;
}

bool Ledger::Holds(Resource kind, const void* key) const {
    auto it = held_.lower_bound(Key{kind, key, 0});
    return it != held_.end() && it->first.kind == kind && it->first.key == key;
}

std::size_t Ledger::Count(Resource kind) const {
    std::size_t n = 0;
    for (const auto& [k, v] : held_) n += k.kind == kind ? 1 : 0;
    return n;
}

std::string Ledger::Describe() const { return DescribeExcept({}); }

std::string Ledger::DescribeExcept(const std::set<const void*>& keep) const {
    std::ostringstream out;
    for (const auto& [k, what] : held_) {
        if (keep.count(k.key) == 0) out << ResourceName(k.kind) << ": " << what << "\n";
    }
    return out.str();
}

// ---- fault injection ----------------------------------------------------------------------

void FaultInjector::FailNthCall(long n, A_Err code) { FailCalls({{n, code}}); }

void FaultInjector::FailNthCallThenReleases(long n, A_Err code, A_Err later_code) {
    FailCalls({{n, code}});
    release_code_ = later_code;
}

void FaultInjector::FailFromNthCall(long n, A_Err code, A_Err later_code) {
    FailCalls({{n, code}});
    after_code_ = later_code;
}

void FaultInjector::FailCalls(std::map<long, A_Err> calls) {
    release_code_ = 0;
    after_code_ = 0;
    pending_ = std::move(calls);
    since_armed_ = 0;
    failed_calls_.clear();
}

void FaultInjector::SetSuiteUnavailable(const std::string& name, A_long version) {
    unavailable_.emplace_back(name, version);
}

void FaultInjector::Reset() {
    release_code_ = 0;
    after_code_ = 0;
    pending_.clear();
    since_armed_ = 0;
    failed_calls_.clear();
    unavailable_.clear();
}

void FaultInjector::RunAtCall(long n, std::function<void()> action) {
    action_at_ = calls_ + n;
    action_ = std::move(action);
}

A_Err FaultInjector::Check() {
    ++calls_;
    if (action_ && calls_ == action_at_) std::exchange(action_, nullptr)();
    if (after_code_ != 0 && Triggered()) return after_code_;
    if (pending_.empty()) return 0;
    const auto it = pending_.find(++since_armed_);
    if (it == pending_.end()) return 0;
    const A_Err code = it->second;
    pending_.erase(it);
    return code;
}

A_Err FaultInjector::CheckRelease() {
    if (const A_Err err = Check()) return err;
    return Triggered() ? release_code_ : 0;
}

const std::string& FaultInjector::FailedCall() const {
    static const std::string kNone;
    return failed_calls_.empty() ? kNone : failed_calls_.front();
}

bool FaultInjector::SuiteUnavailable(const std::string& name, A_long version) const {
    for (const auto& [n, v] : unavailable_) {
        if (n == name && (v == -1 || v == version)) return true;
    }
    return false;
}

// ---- host ---------------------------------------------------------------------------------

namespace {

Host* g_current = nullptr;

SPErr BasicAcquireSuite(const char* name, A_long version, const void** suite) {
    return Host::Current().AcquireSuite(name, version, suite);
}
SPErr BasicReleaseSuite(const char* name, A_long version) {
    return Host::Current().ReleaseSuite(name, version);
}

}  // namespace

struct HandleBlock {
    std::unique_ptr<std::max_align_t[]> storage;
    A_u_longlong size = 0;
    int locks = 0;
};

}  // namespace simhost

// The opaque handle record of the effect side.
struct PF_HandleRecord {
    simhost::HandleBlock block;
};

namespace simhost {

Host::Host() {
    if (g_current != nullptr) throw std::logic_error("only one simhost::Host at a time");
    g_current = this;
    basic_suite_.AcquireSuite = SIMHOST_WALL(BasicAcquireSuite);
    basic_suite_.ReleaseSuite = SIMHOST_WALL(BasicReleaseSuite);
    FillUtilCallbacks(&utils_);
    RegisterProjectSuites(*this);
    RegisterStreamSuites(*this);
    RegisterGeneralSuites(*this);
    RegisterParamSuites(*this);
    RegisterRenderSuites(*this);
}

int Host::threads() const {
    if (threads_ > 0) return threads_;
    return UsableProcessors();
}

PF_ParamDef Host::ParamValue(const EffectInstance& instance, PF_ParamIndex index, double seconds, int depth) {
    const ParamStream& p = instance.params.at(static_cast<std::size_t>(index));
    PF_ParamDef d = p.def;
    if (!p.expression_enabled || p.expression.empty()) return d;
    try {
        const double v = EvaluateExpression(*this, instance, p.expression, seconds, depth);
        switch (d.param_type) {
            case PF_Param_CHECKBOX: d.u.bd.value = v != 0 ? 1 : 0; break;
            case PF_Param_POPUP: d.u.pd.value = static_cast<A_long>(std::lround(v)); break;
            case PF_Param_FLOAT_SLIDER: d.u.fs_d.value = v; break;
            case PF_Param_ANGLE: d.u.ad.value = static_cast<PF_Fixed>(std::llround(v * 65536.0)); break;
            default: break;
        }
    } catch (const ExpressionError& e) {
        // Links gone wrong as a whole are the error of the parameter that was asked for.
        if (depth > 0 && dynamic_cast<const LinkError*>(&e) != nullptr) throw;
        const Layer* layer = project_.FindLayer(instance.layer);
        const InstalledEffect* effect = FindInstalledEffect(instance.key);
        const std::string message = "Expression error on layer \"" + (layer ? layer->name : std::string("?")) +
                                    "\", effect \"" + (effect ? effect->name : std::string("?")) + "\", parameter " +
                                    std::to_string(index) + " (\"" + d.name + "\"): " + e.what();
        std::lock_guard<std::mutex> lock(mutex_);
        if (reported_expression_errors_.insert(message).second) messages_.push_back(message);
    }
    return d;
}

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
std::string CallText(const char* name, const std::string& args) {
    return args.empty() ? std::string(name) : std::string(name) + "(" + args + ")";
}
}  // namespace

// The call log grows with every host call; a long run keeps it off (set_call_log), and then
// only the calls that fault injection fails are written down.
A_Err Host::Enter(const char* name, const std::string& args) {
    std::lock_guard<std::mutex> lock(mutex_);
    const A_Err err = faults_.Check();
    if (call_log_) calls_.push_back(CallText(name, args));
    if (err != 0) faults_.AddFailedCall(CallText(name, args));
    return err;
}

A_Err Host::EnterRelease(const char* name, const std::string& args) {
    std::lock_guard<std::mutex> lock(mutex_);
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
    if (!on) std::vector<std::string>().swap(calls_);
}

std::vector<std::string> Host::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void Host::ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

void Host::Poison(void* bytes, std::size_t n) const {
    if (bytes != nullptr && n > 0) std::memset(bytes, poison_ ? poison_pattern_ : 0, n);
}

void Host::WithholdSuite(const std::string& name, A_long version) { withheld_.emplace(name, version); }

bool Host::Withheld(const std::string& name, A_long version) const {
    return withheld_.count({name, version}) != 0 || withheld_.count({name, -1}) != 0;
}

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
    if (it == suites_.end() || !ledger_.Release(Resource::kSuite, &it->first)) {
        return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    }
    return err;
}

PF_Handle Host::NewHandle(A_u_longlong size) {
    if (Enter("host_new_handle", std::to_string(size)) != 0) return nullptr;
    auto* h = new PF_HandleRecord;
    const std::size_t cells = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    const std::size_t n = cells > 0 ? cells : 1;
    h->block.storage.reset(new std::max_align_t[n]);
    Poison(h->block.storage.get(), n * sizeof(std::max_align_t));  // a fresh handle's contents are undefined
    h->block.size = size;
    ledger_.Acquire(Resource::kHandle, h, "handle of " + std::to_string(size) + " bytes");
    return h;
}

void* Host::LockHandle(PF_Handle h) {
    if (h == nullptr || !ledger_.Holds(Resource::kHandle, h)) return nullptr;
    ++h->block.locks;
    return h->block.storage.get();
}

void Host::UnlockHandle(PF_Handle h) {
    if (h != nullptr && ledger_.Holds(Resource::kHandle, h) && h->block.locks > 0) {
        --h->block.locks;
    }
}

void Host::DisposeHandle(PF_Handle h) {
    if (h == nullptr || !ledger_.Release(Resource::kHandle, h)) return;
    delete h;
}

A_u_longlong Host::HandleSize(PF_Handle h) {
    return h != nullptr && ledger_.Holds(Resource::kHandle, h) ? h->block.size : 0;
}

// ---- PiPL ---------------------------------------------------------------------------------

namespace {

std::uint32_t Read32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t Read16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// A four-character code stored as a little-endian integer reads back reversed.
std::string ReadCode(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string{static_cast<char>(b[at + 3]), static_cast<char>(b[at + 2]),
                       static_cast<char>(b[at + 1]), static_cast<char>(b[at])};
}

}  // namespace

PiplInfo ParsePipl(const std::vector<std::uint8_t>& b) {
    auto fail = [](const std::string& what) { throw std::runtime_error(what); };
    if (b.size() < 10) fail("PiPL is shorter than its 10-byte header");
    if (Read16(b, 0) != 1) fail("PiPL does not start with the value 1");
    const std::uint32_t count = Read32(b, 6);
    PiplInfo info;
    std::size_t at = 10;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string where = "PiPL property " + std::to_string(i + 1);
        if (at + 16 > b.size()) fail(where + " runs past the end of the data");
        if (ReadCode(b, at) != "8BIM") fail(where + " has vendor '" + ReadCode(b, at) + "', not 8BIM");
        const std::string key = ReadCode(b, at + 4);
        const std::uint32_t length = Read32(b, at + 12);
        const std::size_t data = at + 16;
        if (length > b.size() - data) fail(where + " ('" + key + "') runs past the end of the data");
        auto pascal = [&]() {
            if (length < 1 || b[data] + 1u > length) fail(where + " ('" + key + "') has a bad string length");
            return std::string(reinterpret_cast<const char*>(&b[data + 1]), b[data]);
        };
        auto cstring = [&]() {
            const auto* begin = reinterpret_cast<const char*>(&b[data]);
            const void* nul = std::memchr(begin, 0, length);
            if (nul == nullptr) fail(where + " ('" + key + "') is not zero-terminated");
            return std::string(begin, static_cast<const char*>(nul));
        };
        auto long_value = [&]() {
            if (length < 4) fail(where + " ('" + key + "') is shorter than 4 bytes");
            return Read32(b, data);
        };
        if (key == "kind") {
            if (length < 4) fail(where + " ('kind') is shorter than 4 bytes");
            info.kind = ReadCode(b, data);
        } else if (key == "name") {
            info.name = pascal();
        } else if (key == "catg") {
            info.category = pascal();
        } else if (key == "eMNA") {
            info.match_name = pascal();
        } else if (IsOwnEntryCode(key)) {
            info.entry = cstring();
        } else if (key == "eVER" || key == "vers") {
            info.version = long_value();
            info.has_version = true;
        } else if (key == "eGLO") {
            info.out_flags = static_cast<A_long>(long_value());
        } else if (key == "eGL2") {
            info.out_flags2 = static_cast<A_long>(long_value());
        }
        at = data + ((length + 3u) & ~3u);
    }
    if (info.kind.empty()) fail("PiPL has no 'kind' property");
    if (info.name.empty()) fail("PiPL has no 'name' property");
    if (info.entry.empty()) fail("PiPL names no entry point");
    return info;
}

std::shared_ptr<LoadedLibrary> Host::LoadLibrary(const std::string& path) {
    {
        std::ifstream probe(path, std::ios::binary);
        if (!probe) throw LoadError(path + ": no such file or it cannot be read");
    }
    std::string why;
    void* handle = OpenLibrary(path, &why);
    if (handle == nullptr) throw LoadError(path + ": not a plug-in library (" + why + ")");
    auto lib = std::make_shared<LoadedLibrary>();
    lib->path = path;
    lib->handle = handle;
    auto close_on_error = [&](const std::string& what) {
        CloseLibrary(handle);
        throw LoadError(what);
    };
    std::vector<std::uint8_t> bytes;
    if (!ReadPiplBytes(handle, path, &bytes, &why)) close_on_error(path + ": " + why);
    try {
        lib->pipl = ParsePipl(bytes);
    } catch (const std::runtime_error& e) {
        close_on_error(path + ": malformed PiPL resource: " + e.what());
    }
    lib->entry = LibrarySymbol(handle, lib->pipl.entry);
    if (lib->entry == nullptr) {
        close_on_error(path + ": the entry point '" + lib->pipl.entry + "' named in its PiPL is not exported");
    }
    return lib;
}

InstalledEffect& Host::InstallEffect(std::shared_ptr<LoadedLibrary> library) {
    if (library->pipl.kind != "eFKT") {
        throw LoadError(library->path + ": PiPL kind is '" + library->pipl.kind + "', not an effect (eFKT)");
    }
    InstalledEffect& e = installed_.emplace_back();
    e.key = next_key_++;
    e.entry = reinterpret_cast<PF_EffectEntryFunc>(library->entry);
    e.name = library->pipl.name;
    e.category = library->pipl.category;
    e.match_name = library->pipl.match_name;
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
    in->effect_ref = reinterpret_cast<PF_ProgPtr>(&ctx);
    in->quality = 0;
    in->version = {13, 28};
    in->serial_num = 0;
    in->appl_id = 0;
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
    Poison(reinterpret_cast<char*>(&def->u) + used, sizeof(def->u) - used);
    Poison(&def->unused, sizeof(def->unused));
}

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
    if (err == PF_Err_NONE) effect.global_data = out.global_data;
    return err;
}

PF_Err Host::GlobalSetdown(InstalledEffect& effect) {
    CallContext ctx{&effect};
    PF_InData in;
    BuildInData(ctx, &in);
    PF_OutData out = NewOutData();
    const PF_Err err = CallEffect(effect, PF_Cmd_GLOBAL_SETDOWN, &in, &out, nullptr, nullptr, nullptr);
    effect.global_data = in.global_data;
    return err;
}

PF_Err Host::ParamsSetup(InstalledEffect& effect) {
    CallContext ctx{&effect};
    ctx.in_params_setup = true;
    effect.params.clear();
    effect.set_up = false;
    PF_InData in;
    BuildInData(ctx, &in);
    PF_OutData out = NewOutData();
    const PF_Err err = CallEffect(effect, PF_Cmd_PARAMS_SETUP, &in, &out, nullptr, nullptr, nullptr);
    effect.set_up = err == PF_Err_NONE && out.num_params == static_cast<A_long>(effect.params.size() + 1);
    return err;
}

int Host::AddEffectInstance(int layer_id, InstalledEffect& effect) {
    EffectInstance inst;
    inst.id = project_.NewId();
    inst.layer = layer_id;
    inst.key = effect.key;
    ParamStream input;
    input.def.param_type = PF_Param_LAYER;
    inst.params.push_back(input);
    for (const ParamDefinition& d : effect.params) {
        ParamStream p;
        p.def = d.def;
        inst.params.push_back(p);
    }
    project_.effects[inst.id] = inst;
    if (Layer* layer = project_.FindLayer(layer_id)) layer->effects.push_back(inst.id);
    return inst.id;
}

Value4 Host::StreamValue(const Layer& layer, AEGP_LayerStream which, double seconds, bool /*pre_expression*/) {
    const Property* p = layer.Find(which);
    return p != nullptr ? p->At(seconds) : Value4{};
}

GeneralPlugin& Host::LoadGeneralPlugin(std::shared_ptr<LoadedLibrary> library) {
    if (library->pipl.kind != "AEgx") {
        throw LoadError(library->path + ": PiPL kind is '" + library->pipl.kind + "', not a general plug-in (AEgx)");
    }
    GeneralPlugin& p = general_.emplace_back();
    p.library = std::move(library);
    p.plugin_id = NewPluginId();
    auto entry = reinterpret_cast<AEGP_PluginInitFuncPrototype>(p.library->entry);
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
    A_Err first = 0;
    for (const UpdateMenuHookEntry& h : update_menu_hooks_) {
        GeneralPlugin* p = PluginById(h.plugin_id);
        if (p == nullptr || p->dead) continue;
        const A_Err err = h.hook(p->refcon, h.refcon, 0);
        if (first == 0) first = err;
    }
    return first;
}

A_Err Host::RunCommand(AEGP_Command command, bool* handled) {
    *handled = false;
    for (const CommandHookEntry& h : command_hooks_) {
        if (h.command != 0 && h.command != command) continue;
        GeneralPlugin* p = PluginById(h.plugin_id);
        if (p == nullptr || p->dead) continue;
        A_Boolean done = *handled ? 1 : 0;
        const A_Err err = h.hook(p->refcon, h.refcon, command, h.priority, done, &done);
        *handled = done != 0;
        if (err != 0 || *handled) return err;
    }
    return 0;
}

A_Err Host::Idle(A_long* max_sleep) {
    A_Err first = 0;
    for (const IdleHookEntry& h : idle_hooks_) {
        GeneralPlugin* p = PluginById(h.plugin_id);
        if (p == nullptr || p->dead) continue;
        const A_Err err = h.hook(p->refcon, h.refcon, max_sleep);
        if (first == 0) first = err;
    }
    return first;
}

A_Err Host::Shutdown() {
    A_Err first = 0;
    for (const DeathHookEntry& h : death_hooks_) {
        GeneralPlugin* p = PluginById(h.plugin_id);
        if (p == nullptr || p->dead) continue;
        const A_Err err = h.hook(p->refcon, h.refcon);
        p->dead = true;
        if (first == 0) first = err;
    }
    return first;
}

const MenuItem* Host::FindMenuItem(const std::string& text) const {
    for (const MenuItem& m : menu_) {
        if (m.text == text) return &m;
    }
    return nullptr;
}

A_Err Host::StartUndoGroup(const std::string& name) {
    if (undo_depth_++ == 0) {
        undo_name_ = name;
        undo_snapshot_ = project_;
    }
    ledger_.Acquire(Resource::kUndoGroup, this, "undo group \"" + name + "\"");
    return 0;
}

A_Err Host::EndUndoGroup() {
    if (undo_depth_ == 0 || !ledger_.Release(Resource::kUndoGroup, this)) return PF_Err_BAD_CALLBACK_PARAM;
    if (--undo_depth_ == 0) undo_stack_.emplace_back(undo_name_, undo_snapshot_);
    return 0;
}

bool Host::Undo() {
    if (undo_stack_.empty() || undo_depth_ != 0) return false;
    project_ = undo_stack_.back().second;
    undo_stack_.pop_back();
    return true;
}

const std::vector<std::string> Host::UndoNames() const {
    std::vector<std::string> names;
    for (const auto& [name, snapshot] : undo_stack_) names.push_back(name);
    return names;
}

std::vector<PF_ParamDef*> Host::InstanceParams(int instance) {
    std::vector<PF_ParamDef*> out;
    if (EffectInstance* inst = project_.FindEffect(instance)) {
        for (ParamStream& p : inst->params) out.push_back(&p.def);
    }
    return out;
}

}  // namespace simhost
