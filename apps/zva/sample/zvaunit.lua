-- A small unit-test runner for the agent host's -u option: the module is a
-- callable that takes a test file, or a pattern with "*" and "?" in its
-- file name, runs every test in the matching files and returns the number
-- of failed tests (0 when all passed).
--
-- A test file is a Lua chunk run in an environment of its own that reads
-- through to the globals.  Its tests are the functions whose names begin
-- with "test" (any case), either defined as globals of the file or in the
-- table the chunk returns.  Optional setUp and tearDown functions run
-- around each test.
local M = {}

local function shell_quote(text)
    return "'" .. text:gsub("'", "'\\''") .. "'"
end

local function glob_to_pattern(glob)
    local pattern = glob:gsub("[%^%$%(%)%%%.%[%]%+%-]", "%%%0")
    pattern = pattern:gsub("%*", ".*"):gsub("%?", ".")
    return "^" .. pattern .. "$"
end

-- The files a selector names, sorted by name.
local function matching_files(selector)
    local folder, name = selector:match("^(.*)/([^/]*)$")
    if not folder then
        folder, name = ".", selector
    end
    if not name:find("[%*%?]") then
        return { selector }
    end
    local files = {}
    local listing = io.popen("ls -1a -- " .. shell_quote(folder == "" and "/" or folder) .. " 2>/dev/null")
    if listing then
        local pattern = glob_to_pattern(name)
        for entry in listing:lines() do
            if entry:match(pattern) then
                files[#files + 1] = folder .. "/" .. entry
            end
        end
        listing:close()
    end
    table.sort(files)
    return files
end

local function collect_tests(env, returned)
    local tests, seen = {}, {}
    local function add(from)
        if type(from) ~= "table" then
            return
        end
        for name, fn in pairs(from) do
            if type(name) == "string" and type(fn) == "function" and name:lower():find("^test") and not seen[name] then
                seen[name] = true
                tests[#tests + 1] = { name = name, fn = fn }
            end
        end
    end
    add(returned)
    add(env)
    table.sort(tests, function(a, b) return a.name < b.name end)
    return tests
end

-- Runs the tests of one file; returns the counts of tests run and failed.
local function run_file(path)
    local env = setmetatable({}, { __index = _G })
    local chunk, err = loadfile(path, "t", env)
    if not chunk then
        print("not ok - " .. path .. ": " .. tostring(err))
        return 1, 1
    end
    local ok, returned = pcall(chunk)
    if not ok then
        print("not ok - " .. path .. ": " .. tostring(returned))
        return 1, 1
    end
    local fixture = type(returned) == "table" and returned or env
    local run, failed = 0, 0
    for _, test in ipairs(collect_tests(env, returned)) do
        run = run + 1
        local passed, message = true, nil
        if type(fixture.setUp) == "function" then
            passed, message = pcall(fixture.setUp)
        end
        if passed then
            passed, message = pcall(test.fn)
        end
        if type(fixture.tearDown) == "function" then
            local down_ok, down_err = pcall(fixture.tearDown)
            if passed and not down_ok then
                passed, message = false, down_err
            end
        end
        if passed then
            print("ok - " .. test.name)
        else
            failed = failed + 1
            print("not ok - " .. test.name .. ": " .. tostring(message))
        end
    end
    return run, failed
end

local function run(selector)
    local files = matching_files(selector)
    if #files == 0 then
        print("zvaunit: no test files match " .. selector)
        return 1
    end
    local total, failures = 0, 0
    for _, path in ipairs(files) do
        local run_count, failed = run_file(path)
        total, failures = total + run_count, failures + failed
    end
    print(string.format("zvaunit: %d tests, %d failures", total, failures))
    -- An exit status keeps only 8 bits: 256 failures must not read as 0.
    return math.min(failures, 255)
end

return setmetatable(M, { __call = function(_, selector) return run(selector) end })
