// simhost: a stand-in for the compositing host. It loads plug-in libraries through their
// exported entry points, keeps a project, answers every suite and callback the plug-ins use,
// records what a plug-in holds (the ledger) and can make any host call fail (fault
// injection).
//
// Host functions are plain C function pointers without a context argument, so they reach
// the host through Host::Current(): one Host exists at a time in a process.
#ifndef AMBRELL_SIMHOST_SIMHOST_H
#define AMBRELL_SIMHOST_SIMHOST_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"
#include "simhost/core/fault_injector.h"
#include "simhost/core/ledger.h"
#include "simhost/core/hooks.h"
#include "simhost/core/library.h"
#include "simhost/core/pipl.h"
#include "simhost/model/project.h"

namespace simhost {

// ---- plug-ins -----------------------------------------------------------------------------

// An installed effect: what the project knows of it, and its library and state.
struct InstalledEffect : EffectDefinition {
    std::shared_ptr<LoadedLibrary> library;
    PF_EffectEntryFunc entry = nullptr;
    PF_Handle global_data = nullptr;
    AEGP_PluginID plugin_id = 0;  // from AEGP_RegisterWithAEGP
    bool registered = false;
    A_u_long my_version = 0;
    A_long out_flags = 0;
    A_long out_flags2 = 0;
};

struct World;

// What the host keeps for one render of an effect instance.
struct RenderState {
    World* input = nullptr;   // the layer's pixels at the render's resolution
    World* output = nullptr;  // created once the output rectangle is known
    PF_LRect layer_rect{};    // the whole layer at the render's resolution
    // The pre-render's checkout of the input: the smart render gets only this part of it.
    bool input_checked_out = false;
    PF_LRect input_rect{};
};

struct MenuItem {
    AEGP_Command command;
    std::string text;
    AEGP_MenuID menu;
    bool enabled = true;
};

// The record behind an effect_ref (PF_ProgPtr) during one command.
struct CallContext {
    InstalledEffect* effect = nullptr;
    int instance = 0;  // 0 when the command serves no instance
    bool in_params_setup = false;
    RenderState* render = nullptr;
};

// ---- the host -----------------------------------------------------------------------------

class Host final : public ModelHost {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static Host& Current();

    SPBasicSuite* basic_suite() { return &basic_suite_; }
    Ledger& ledger() { return ledger_; }
    FaultInjector& faults() { return faults_; }
    Project& project() override { return project_; }
    const EffectDefinition* EffectByKey(AEGP_InstalledEffectKey key) override { return FindInstalledEffect(key); }
    const EffectDefinition* EffectByName(const std::string& name) override;
    void ReportExpressionError(const std::string& message) override;

    // Every host call: counted, logged and possibly failed. Release calls use EnterRelease,
    // whose code is returned after the release has been done.
    A_Err Enter(const char* name, const std::string& args = {});
    A_Err EnterRelease(const char* name, const std::string& args = {});
    std::vector<std::string> Calls() const;
    void ClearCalls();
    // Whether every host call is logged for Calls() (on by default, for tests that read the
    // log). Off, memory stays flat however long the run: the tool turns it off.
    void set_call_log(bool on);

    // Suites by name and version.
    void RegisterSuite(const std::string& name, A_long version, const void* table);
    SPErr AcquireSuite(const char* name, A_long version, const void** suite);
    SPErr ReleaseSuite(const char* name, A_long version);

    // Memory handles of the effect side.
    PF_Handle NewHandle(A_u_longlong size);
    void* LockHandle(PF_Handle h);
    void UnlockHandle(PF_Handle h);
    void DisposeHandle(PF_Handle h);
    A_u_longlong HandleSize(PF_Handle h);

    // Loading. LoadLibrary finds the PiPL beside the library and the entry point it names.
    std::shared_ptr<LoadedLibrary> LoadLibrary(const std::string& path);
    InstalledEffect& InstallEffect(std::shared_ptr<LoadedLibrary> library);
    InstalledEffect* FindInstalledEffect(AEGP_InstalledEffectKey key);
    std::deque<InstalledEffect>& installed_effects() { return installed_; }
    AEGP_PluginID NewPluginId() { return next_plugin_id_++; }

    // Effect commands. BuildInData fills the record for the effect (and instance, if any);
    // `ctx` must outlive the command.
    void BuildInData(CallContext& ctx, PF_InData* in_data);
    // An output record as the host passes it: poisoned but for the two flag words.
    PF_OutData NewOutData() const;
    // Poisons the bytes of a parameter's value union that its type does not use, and the
    // reserved fields of its type's member.
    void PoisonUnusedParamBytes(PF_ParamDef* def) const;
    // Poisons the fields of a world description that belong to the host (all but reserved0,
    // simhost's own record), before the world is handed to a plug-in.
    void PoisonWorldReserved(PF_EffectWorld* world) const;
    PF_Err CallEffect(InstalledEffect& effect, PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                      PF_ParamDef** params, PF_LayerDef* output, void* extra);
    PF_Err GlobalSetup(InstalledEffect& effect);
    PF_Err GlobalSetdown(InstalledEffect& effect);
    PF_Err ParamsSetup(InstalledEffect& effect);
    // Applies an installed effect to a layer: a new instance with the effect's parameters at
    // their defaults. Returns the instance id.
    int AddEffectInstance(int layer, InstalledEffect& effect);
    // The parameter array of an instance as the host passes it to the effect (index 0 the
    // input layer). The pointers stay valid while the instance's parameter list is unchanged.
    std::vector<PF_ParamDef*> InstanceParams(int instance);

    // A layer property's value at a composition time, after its expression unless
    // `pre_expression` is set.
    Value4 StreamValue(const Layer& layer, AEGP_LayerStream which, double seconds, bool pre_expression);

    // Poisoned records: every byte of a record the host passes that it does not define for
    // the command (reserved fields, output fields the plug-in is to set, unused parameter
    // union bytes, fresh handles' contents) is filled with the pattern instead of zeros, so
    // a plug-in that reads one sees garbage. On by default.
    static constexpr std::uint8_t kPoisonPattern = 0xA5;
    void set_poison(bool on, std::uint8_t pattern = kPoisonPattern) {
        poison_ = on;
        poison_pattern_ = pattern;
    }
    bool poisoning() const { return poison_; }
    // Fills n bytes with the poison pattern (zeros when poisoning is off).
    void Poison(void* bytes, std::size_t n) const;
    template <typename T>
    void PoisonRecord(T* record) const {
        Poison(record, sizeof(T));
    }

    // Suites the host lacks: AcquireSuite refuses a withheld name and version (-1: every
    // version of the name).
    void WithholdSuite(const std::string& name, A_long version = -1);
    void ClearWithheldSuites() { withheld_.clear(); }
    bool Withheld(const std::string& name, A_long version) const;

    // Light layers with only the streams of their type: with this on, a light has no cone
    // angle or feather unless it is a spot light, no point of interest unless it is a spot or
    // parallel light, and no position if it is an ambient light (as the host's lights).
    void set_light_streams_by_type(bool on) { light_streams_by_type_ = on; }
    bool light_streams_by_type() const { return light_streams_by_type_; }
    // Whether the layer has the stream, under that setting.
    bool LayerHasStream(const Layer& layer, AEGP_LayerStream which) const;

    // The pixel-format codes PF_GetPixelFormat reports: the host's C four-character constants
    // ('ae32' is 0x61653332) by default, or the same characters in memory order (0x32336561).
    void set_pixel_formats_in_memory_order(bool on) { pixel_formats_in_memory_order_ = on; }
    bool pixel_formats_in_memory_order() const { return pixel_formats_in_memory_order_; }

    // Worker threads for pixel iteration; 0 means one for each processor this process may use.
    void set_threads(int n) { threads_ = n; }
    int threads() const;

    // General plug-ins: loading calls the entry point named in the PiPL (kind AEgx).
    GeneralPlugin& LoadGeneralPlugin(std::shared_ptr<LoadedLibrary> library);
    std::deque<GeneralPlugin>& general_plugins() { return general_; }
    GeneralPlugin* PluginById(AEGP_PluginID id);
    // What the host does around its menus and commands: the update-menu hooks before the
    // menus are shown; the command hooks (registered for the command or for all) before the
    // host carries a command out; the idle hooks; the death hooks at shutdown.
    A_Err UpdateMenus();
    A_Err RunCommand(AEGP_Command command, bool* handled);
    A_Err Idle(A_long* max_sleep);
    A_Err Shutdown();
    std::vector<CommandHookEntry>& command_hooks() { return command_hooks_; }
    std::vector<UpdateMenuHookEntry>& update_menu_hooks() { return update_menu_hooks_; }
    std::vector<DeathHookEntry>& death_hooks() { return death_hooks_; }
    std::vector<IdleHookEntry>& idle_hooks() { return idle_hooks_; }
    std::vector<MenuItem>& menu() { return menu_; }
    const MenuItem* FindMenuItem(const std::string& text) const;
    AEGP_Command NewCommand() { return next_command_++; }
    // Commands run through AEGP_DoCommand, in order.
    std::vector<AEGP_Command>& commands_run() { return commands_run_; }

    // Undo groups: the project as it was when the outermost group opened is kept with the
    // group's name; Undo restores the newest closed group's snapshot.
    A_Err StartUndoGroup(const std::string& name);
    A_Err EndUndoGroup();
    bool Undo();
    const std::vector<std::string> UndoNames() const;
    int open_undo_groups() const { return undo_depth_; }

    PF_UtilCallbacks* util_callbacks() { return &utils_; }
    // Messages shown to the user (the host's information messages and error messages).
    std::vector<std::string>& messages() { return messages_; }

private:
    // PluginById as a function for CallHooks.
    auto by_id() {
        return [this](AEGP_PluginID id) { return PluginById(id); };
    }

    SPBasicSuite basic_suite_{};
    PF_UtilCallbacks utils_{};
    Ledger ledger_;
    FaultInjector faults_;
    Project project_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    bool call_log_ = true;
    std::map<std::pair<std::string, A_long>, const void*> suites_;
    std::deque<InstalledEffect> installed_;
    AEGP_InstalledEffectKey next_key_ = 1;
    AEGP_PluginID next_plugin_id_ = 100;
    std::vector<std::string> messages_;
    int threads_ = 0;
    bool poison_ = true;
    std::uint8_t poison_pattern_ = kPoisonPattern;
    std::set<std::pair<std::string, A_long>> withheld_;
    bool light_streams_by_type_ = false;
    bool pixel_formats_in_memory_order_ = false;
    std::deque<GeneralPlugin> general_;
    std::vector<CommandHookEntry> command_hooks_;
    std::vector<UpdateMenuHookEntry> update_menu_hooks_;
    std::vector<DeathHookEntry> death_hooks_;
    std::vector<IdleHookEntry> idle_hooks_;
    std::vector<MenuItem> menu_;
    AEGP_Command next_command_ = 3000;
    std::vector<AEGP_Command> commands_run_;
    int undo_depth_ = 0;
    std::string undo_name_;
    Project undo_snapshot_;
    std::vector<std::pair<std::string, Project>> undo_stack_;
    std::set<std::string> reported_expression_errors_;
};

// Fills the tables of the suites and callbacks the host offers (defined beside their
// implementations).
// The suite families, each registering its tables (project_suites.cpp, stream_suites.cpp,
// general_suites.cpp, effect_callbacks.cpp, render_suites.cpp in suites/).
void RegisterProjectSuites(Host& host);
void RegisterStreamSuites(Host& host);
void RegisterGeneralSuites(Host& host);
void RegisterParamSuites(Host& host);
void RegisterRenderSuites(Host& host);
void FillRenderCallbacks(PF_UtilCallbacks* utils);
void FillCheckoutCallbacks(PF_InteractCallbacks* inter);
void FillPreRenderCallbacks(PF_PreRenderCallbacks* callbacks);
void FillSmartRenderCallbacks(PF_SmartRenderCallbacks* callbacks);
void FillBasicSuite(SPBasicSuite* basic);
void FillUtilCallbacks(PF_UtilCallbacks* utils);
void FillInteractCallbacks(PF_InteractCallbacks* inter);

CallContext* ContextOf(PF_ProgPtr effect_ref);

}  // namespace simhost

#endif
