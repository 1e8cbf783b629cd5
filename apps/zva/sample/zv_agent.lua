-- A small sample application for the agent host.  It shows the module
-- contract (init, main and shutdown, each returning a status), the arg
-- table, domain variables and a setting kept across runs.
local M = {}

local function say(fmt, ...)
    print(string.format("sample: " .. fmt, ...))
end

function M.init()
    say("init on thread %s", io.open("/proc/thread-self/comm"):read("*l"))
    say("version %s, work folder %s", tostring(dom:Get("app.version")), tostring(dom:Get("app.path.work")))
    return 0
end

function M.main()
    for i = 1, #arg do
        say("arg[%d] = %s", i, arg[i])
    end
    local runs = tonumber(dom:SettingRetrieve("sample.runs") or "0") + 1
    dom:SettingStore("sample.runs", tostring(runs))
    say("run number %d", runs)
    -- "sample.status" lets a caller choose the exit status (for trying it out).
    return tonumber(dom:Get("sample.status") or "0")
end

function M.shutdown()
    say("shutdown")
    return 0
end

return M
