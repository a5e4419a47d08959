#include "tests/support/effect_fixture.h"

namespace ambrell_test {

void EffectFixture::SetUp() {
    host_ = std::make_unique<simhost::Host>();
    effect_ = &host_->InstallEffect(host_->LoadLibrary(kEffectLibrary));
}

void EffectFixture::TearDown() {
    if (effect_ != nullptr && effect_->global_data != nullptr) host_->GlobalSetdown(*effect_);
    host_.reset();
}

void EffectFixture::StartEffect() {
    ASSERT_EQ(host().GlobalSetup(effect()), PF_Err_NONE);
    ASSERT_EQ(host().ParamsSetup(effect()), PF_Err_NONE);
}

int EffectFixture::AddInstance(A_long width, A_long height) {
    simhost::Project& p = host().project();
    comp_ = p.AddComp("Comp 1", width, height);
    simhost::Layer layer;
    layer.name = "Solid";
    layer.source_name = "Solid";
    layer.flags = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_LAYER_IS_3D;
    layer.width = width;
    layer.height = height;
    simhost::Project::AddDefaultProperties(layer);
    layer_ = p.AddLayer(comp_, layer);
    return host().AddEffectInstance(layer_, effect());
}

PF_Err EffectFixture::Command(PF_Cmd cmd, int instance, void* extra, PF_OutData* out) {
    simhost::CallContext ctx{&effect()};
    ctx.instance = instance;
    PF_InData in;
    host().BuildInData(ctx, &in);
    PF_OutData local = host().NewOutData();
    std::vector<PF_ParamDef*> params = host().InstanceParams(instance);
    return host().CallEffect(effect(), cmd, &in, out != nullptr ? out : &local,
                             params.empty() ? nullptr : params.data(), nullptr, extra);
}

std::string EffectFixture::HeldBeyondGlobals() {
    std::set<const void*> keep;
    if (PF_Handle outer = effect().global_data) {
        keep.insert(outer);
        // The outer block's first field is the inner handle (the effect's documented layout).
        if (auto* inner = static_cast<PF_Handle*>(host().LockHandle(outer))) keep.insert(*inner);
        host().UnlockHandle(outer);
    }
    return host().ledger().DescribeExcept(keep);
}

A_Err ExpectedForFailure(const std::string& failed_call) {
    // Refused, the Utility Suite's version 7 gives way to version 6.
    if (failed_call == "AcquireSuite(AEGP Utility Suite 7)") return PF_Err_NONE;
    if (failed_call.rfind("AcquireSuite", 0) == 0) return PF_Err_BAD_CALLBACK_PARAM;
    if (failed_call.rfind("host_new_handle", 0) == 0) return PF_Err_OUT_OF_MEMORY;
    // SuiteCache releases its suites after the command's work is done; a host that reports
    // an error there has still released the suite, and the command's result stands.
    if (failed_call.rfind("ReleaseSuite", 0) == 0) return PF_Err_NONE;
#if defined(_WIN32)
    // The Windows label canvas takes the device context of whatever main window the host
    // gives; without one it draws on the screen's, so the query's error is not the result.
    if (failed_call.rfind("AEGP_GetMainHWND", 0) == 0) return PF_Err_NONE;
#endif
    return kInjected;
}

SweepResult SweepFaults(simhost::Host& host, const std::function<void()>& prepare, const std::function<PF_Err()>& run,
                        const std::function<void(PF_Err, const std::string&)>& check) {
    SweepResult result;
    for (long n = 1; n < 100000; ++n) {
        prepare();
        host.faults().FailNthCall(n, kInjected);
        const PF_Err err = run();
        const bool triggered = host.faults().Triggered();
        const std::string failed = host.faults().FailedCall();
        host.faults().Reset();
        if (!triggered) break;
        ++result.runs;
        SCOPED_TRACE("failing call " + std::to_string(n) + ": " + failed);
        check(err, failed);
    }
    return result;
}

}  // namespace ambrell_test
