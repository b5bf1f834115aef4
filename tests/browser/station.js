// A whole station in a temp folder under /tmp for the browser tests: the real
// apiserver with every system path inside the folder, the recording fake tools
// first on PATH, no right to power off or set the clock, core-sim as the core
// and its scanner, erp-sim as the ERP, all on loopback.
import { spawn } from "node:child_process";
import {
  mkdtempSync, mkdirSync, writeFileSync, readFileSync, symlinkSync, cpSync, copyFileSync, existsSync, rmSync, openSync,
  closeSync,
} from "node:fs";
import { createServer, connect } from "node:net";
import { createInterface } from "node:readline";
import path from "node:path";

// STATION_REPO: another checkout's front end and fake tools (the benchmarks compare with it).
const repo = process.env.STATION_REPO ||
  path.resolve(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), "../..");
const build = process.env.STATION_BUILD_DIR || path.join(repo, "build");
const fakes = path.join(repo, "tests/fakes/bin");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A port below the kernel's range for outgoing connections (32768 and up), so
// that no connection core-sim, erp-sim or the browser opens takes it between
// the pick and the station's listen.
async function freePort() {
  for (let tries = 0; tries < 200; tries++) {
    const port = 10000 + Math.floor(Math.random() * 10000);
    const free = await new Promise((resolve) => {
      const server = createServer();
      server.once("error", () => resolve(false));
      server.listen(port, "0.0.0.0", () => server.close(() => resolve(true)));
    });
    if (free) return port;
  }
  throw new Error("no free port");
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// Each process leads a group of its own, so a stop takes its children too.
function launch(command, args, options, logFile) {
  const log = openSync(logFile, "a");
  const child = spawn(command, args, { ...options, detached: true, stdio: ["ignore", options.stdout ?? log, log] });
  closeSync(log);
  return child;
}

function kill(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      try { process.kill(-child.pid, "SIGKILL"); } catch { /* already gone */ }
    }, 3000);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    try { process.kill(-child.pid, "SIGTERM"); } catch { resolve(); }
  });
}

const running = new Set();
// Whatever happens to the test process, nothing it started outlives it.
function killAll() {
  for (const child of running) {
    try { process.kill(-child.pid, "SIGKILL"); } catch { /* already gone */ }
  }
}
process.on("exit", killAll);
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(signal, () => {
    killAll();
    process.exit(128 + (signal === "SIGINT" ? 2 : signal === "SIGTERM" ? 15 : 1));
  });
}

const appConfig = (dir, port, erpURL, pin, historySize) => `[App]
Debug = true

[database]
DbFile = "${dir}/station.db"
MesurementHistorySize = ${historySize}

[jsonfiler]
RequestJsonFilePath = "${dir}/core/request.json"
ResponseJsonFilePath = "${dir}/core/response.json"
AutomesureJsonFilePath = "${dir}/core/automesure.json"
PhotoPath = "${dir}/core/photo.png"

[barcodescanner]
ScannerDevice = "${dir}/scanner"

[webserver]
Port = ${port}
StaticPhotoPath = "public/photos"
TimeFormat = "2006-01-02 15:04:05"
StationPin = "${pin}"

[onesvestrointegration]
MeasurementEndpoint1C = "${erpURL}ws/measure"
User1C = "station"
Pass1C = "station-pass"
DevURL = "http://127.0.0.1/ns"
ReplyTimeout = 5

[system]
InitScriptPath = "${dir}/opt/initscript.sh"
NetworkInterfacesFile = "${dir}/etc/network/interfaces"
NmcliPath = "${fakes}/nmcli"
CsvExportPath = "${dir}/mesure.csv"
UinputPath = "${dir}/uinput"
`;

// Canned answers of the fake system tools: a wired link that is up.
const fakeOutputs = {
  "systemctl_status.out": "Loaded: loaded (/lib/systemd/system/NetworkManager.service; enabled)\n  Active: active (running)\n",
  "ip_address.out": "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 state UP\n" +
    "    link/ether 02:00:00:aa:bb:cc brd ff:ff:ff:ff:ff:ff\n    inet 192.168.10.20/24 brd 192.168.10.255 scope global eth0\n",
  "route_-n.out": "Kernel IP routing table\nDestination     Gateway         Genmask         Flags Metric Ref    Use Iface\n" +
    "0.0.0.0         192.168.10.1    0.0.0.0         UG    100    0        0 eth0\n",
  "cat__etc_resolv.conf.out": "nameserver 192.168.10.1\n",
};

export class Station {
  constructor() {
    this.dir = mkdtempSync("/tmp/station-browser-");
    this.processes = {};
  }

  get url() {
    return `http://127.0.0.1:${this.port}`;
  }

  // pin: the station PIN, none by default; historySize: the records kept.
  async start({ scenario = "demo", interval = 1500, pin = "", historySize = 100 } = {}) {
    const dir = this.dir;
    for (const sub of ["configs", "core", "public/photos", "opt", "etc/network", "fake"]) mkdirSync(path.join(dir, sub), { recursive: true });
    symlinkSync(path.join(repo, "www"), path.join(dir, "www"));
    // The photos are published beside the stylesheet, so the folder is the station's own.
    cpSync(path.join(repo, "public"), path.join(dir, "public"), { recursive: true });
    symlinkSync(path.join(build, "apiserver"), path.join(dir, "apiserver"));
    writeFileSync(path.join(dir, "etc/network/interfaces"), "auto lo\niface lo inet loopback\n");
    for (const [name, text] of Object.entries(fakeOutputs)) writeFileSync(path.join(dir, "fake", name), text);
    writeFileSync(path.join(dir, "configs/systemsettings.toml"), readFileSync(path.join(repo, "configs/systemsettings.toml")));

    this.erpURL = await this.startErp();
    this.port = await freePort();
    writeFileSync(path.join(dir, "configs/appconfig.toml"), appConfig(dir, this.port, this.erpURL, pin, historySize));
    await this.startCore(scenario, interval);

    return this.startApi();
  }

  async startApi() {
    const dir = this.dir;
    const api = launch("setpriv", ["--inh-caps=-sys_boot,-sys_time", "--bounding-set=-sys_boot,-sys_time", "--", "./apiserver"], {
      cwd: dir,
      env: {
        ...process.env,
        PATH: `${fakes}:${process.env.PATH}`,
        FAKE_DIR: path.join(dir, "fake"),
        ASAN_OPTIONS: "detect_leaks=0",
      },
    }, path.join(dir, "apiserver.log"));
    this.track("api", api);
    for (let i = 0; i < 300; i++) {
      if (api.exitCode !== null) throw new Error(`apiserver ended with ${api.exitCode}:\n${this.log()}`);
      if (await canConnect(this.port)) return this;
      await sleep(100);
    }
    throw new Error(`apiserver did not listen on ${this.port}:\n${this.log()}`);
  }

  stopApi() {
    return kill(this.processes.api);
  }

  track(name, child) {
    this.processes[name] = child;
    running.add(child);
    child.once("exit", () => running.delete(child));
  }

  // The ERP taken down, for an outage; started again on the same port.
  stopErp() {
    return kill(this.processes.erp);
  }

  async startErp(port = 0) {
    const erp = launch(path.join(build, "erp-sim"), ["--port", String(port)], { stdout: "pipe" },
      path.join(this.dir, "erp-sim.log"));
    this.track("erp", erp);
    const line = await new Promise((resolve, reject) => {
      createInterface({ input: erp.stdout }).once("line", resolve);
      erp.once("exit", (code) => reject(new Error(`erp-sim ended with ${code}`)));
    });
    return line.trim();
  }

  async startCore(scenario, interval = 1500) {
    await kill(this.processes.core);
    const core = launch(path.join(build, "core-sim"),
      ["--dir", path.join(this.dir, "core"), "--scanner-link", path.join(this.dir, "scanner"), "--scenario", scenario,
        "--interval", String(interval)],
      {}, path.join(this.dir, "core-sim.log"));
    this.track("core", core);
    // Its scanner link is there before the station looks for it.
    await sleep(300);
  }

  log() {
    try {
      return readFileSync(path.join(this.dir, "apiserver.log"), "utf8");
    } catch {
      return "";
    }
  }

  async stop() {
    await Promise.all(Object.values(this.processes).map(kill));
    if (!process.env.KEEP_STATION) rmSync(this.dir, { recursive: true, force: true });
  }

  // A plain request to the station, for setting up and checking behind the page.
  async fetch(method, route, body) {
    const reply = await fetch(this.url + route, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    return { status: reply.status, text: await reply.text() };
  }

  async json(route) {
    const reply = await this.fetch("GET", route);
    if (reply.status !== 200) throw new Error(`GET ${route}: ${reply.status} ${reply.text}`);
    return JSON.parse(reply.text);
  }

  // The page's language, as the device settings set it; the rest of the
  // record stays as stored.
  async setLanguage(code) {
    const config = await this.json("/api/configuration/");
    const reply = await this.fetch("POST", "/api/configuration/", { ...config, SystemLanguage: code });
    if (reply.status !== 200) throw new Error(`POST /api/configuration/: ${reply.status} ${reply.text}`);
  }

  // Stores a measurement through the REST interface with a photo of
  // core-sim's, the way the page stores one taken on demand.
  async storeMeasurement(fields) {
    const core = path.join(this.dir, "core/photo.png");
    await this.until("a photo from core-sim", () => existsSync(core), 30000);
    this.stored = (this.stored ?? 0) + 1;
    const photo = `public/photos/temp/browser-test-${this.stored}.png`;
    mkdirSync(path.join(this.dir, "public/photos/temp"), { recursive: true });
    copyFileSync(core, path.join(this.dir, photo));
    const reply = await this.fetch("POST", "/api/mesure", { ...fields, photo });
    if (reply.status !== 200) throw new Error(`POST /api/mesure: ${reply.status} ${reply.text}`);
    return JSON.parse(reply.text);
  }

  // Why a test cannot run yet: the routes this station does not serve. An
  // OPTIONS request runs no handler; the station answers it with 405 and the
  // methods it has for that path, or with 404 when it has none.
  async missing(...routes) {
    const absent = [];
    for (const entry of routes) {
      const [method, route] = entry.split(" ");
      const reply = await fetch(this.url + route, { method: "OPTIONS" });
      const allowed = (reply.headers.get("allow") || "").split(/,\s*/);
      if (!allowed.includes(method)) absent.push(entry);
    }
    return absent.length ? `waiting for ${absent.join(", ")} to land` : false;
  }

  // The live notifier announces itself in the log when it starts.
  hasNotifier() {
    return this.log().includes("WS: Running new ws notifier");
  }

  async until(what, check, timeout = 60000) {
    const end = Date.now() + timeout;
    for (;;) {
      const value = await check();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(250);
    }
  }
}
