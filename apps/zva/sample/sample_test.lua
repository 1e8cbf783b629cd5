-- Sample unit tests for zvaunit: they run inside the agent host, after the
-- application's init, with the settings domain at hand.
function testDomainKnowsTheVersion()
    assert(dom:Get("app.version") == "1.2286.b3bd5f5")
end

function testSettingsRoundTrip()
    assert(dom:SettingStore("sample.test", "42"))
    assert(dom:SettingRetrieve("sample.test") == "42")
end
