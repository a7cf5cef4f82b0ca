// A locked keyring opens an unlock prompt that waits for the operator. The shell must go on
// answering meanwhile: the remembered sign-in waits for the keyring, not the whole app.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { after, before, describe, it } from "node:test";
import { eventually } from "./lib/eventually.mjs";
import { startShell } from "./lib/shell.mjs";

// A session bus of this test's own, whose keyring is created unlocked and then locked.
async function lockedKeyringBus(home) {
  const env = { ...process.env, XDG_DATA_HOME: path.join(home, "keyring") };
  const bus = spawn(
    "dbus-daemon",
    ["--session", "--nofork", "--print-address=1"],
    {
      env,
      stdio: ["ignore", "pipe", "ignore"],
    },
  );
  const address = await new Promise((resolve, reject) => {
    readline.createInterface({ input: bus.stdout }).once("line", resolve);
    bus.once("exit", () => reject(new Error("dbus-daemon ended")));
  });
  env.DBUS_SESSION_BUS_ADDRESS = address;
  const run = (command, args, input) => {
    const done = spawnSync(command, args, {
      env,
      input,
      encoding: "utf8",
      timeout: 30000,
    });
    assert.equal(
      done.status,
      0,
      `${command} ${args.join(" ")}: ${done.stderr}`,
    );
    return done.stdout;
  };
  run("gnome-keyring-daemon", ["--unlock", "--components=secrets"], "\n");
  const secrets = ["call", "--session", "--dest", "org.freedesktop.secrets"];
  const login = "/org/freedesktop/secrets/collection/login";
  run("gdbus", [
    ...secrets,
    "--object-path",
    "/org/freedesktop/secrets",
    "--method",
    "org.freedesktop.Secret.Service.Lock",
    `['${login}']`,
  ]);
  const locked = run("gdbus", [
    ...secrets,
    "--object-path",
    login,
    "--method",
    "org.freedesktop.DBus.Properties.Get",
    "org.freedesktop.Secret.Collection",
    "Locked",
  ]);
  assert.match(locked, /true/, "the keyring is locked");
  // The keyring asks the operator through its system prompter, started on the bus when needed.
  const prompting = () =>
    run("gdbus", [
      "call",
      "--session",
      "--dest",
      "org.freedesktop.DBus",
      "--object-path",
      "/org/freedesktop/DBus",
      "--method",
      "org.freedesktop.DBus.NameHasOwner",
      "org.gnome.keyring.SystemPrompter",
    ]).includes("true");
  return { address, bus, prompting };
}

describe(
  "remembered sign-in with a locked keyring",
  { timeout: 120000 },
  () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), "quvo-e2e-keyring-"));
    let keyring;
    let shell;

    before(async () => {
      keyring = await lockedKeyringBus(home);
      shell = await startShell({
        env: { DBUS_SESSION_BUS_ADDRESS: keyring.address },
      });
    });
    after(async () => {
      await shell?.close();
      // The keyring daemon and its prompt end with their bus.
      keyring?.bus.kill("SIGTERM");
      fs.rmSync(home, { recursive: true, force: true, maxRetries: 5 });
    });

    it("keeps answering while saving waits for the unlock prompt", async () => {
      const started = await shell.inPage("login", async () => {
        const shellBridge = window.__QUVO_INTERNALS__;
        window.__saving = "pending";
        fetch(shellBridge.invokeUrl + "save_remembered_login", {
          method: "POST",
          headers: {
            "Content-Type": "application/json",
            "X-Quvo-Invoke-Key": shellBridge.invokeKey,
          },
          body: JSON.stringify({
            apiBaseUrl: "http://127.0.0.1:10337",
            account: "ops",
            password: "pw",
          }),
        }).then(
          (response) =>
            (window.__saving = `answered ${response.headers.get("X-Quvo-Reply")}`),
          () => (window.__saving = "failed"),
        );
        return true;
      });
      assert.deepEqual(started, { ok: true, value: true });
      await eventually(() => keyring.prompting(), "the unlock prompt");

      // Calls made after it, on the same main loop, are answered while it waits.
      for (const label of ["login", "main"]) {
        const visible = await shell.invoke(label, "plugin:window|is_visible", {
          label: "login",
        });
        assert.deepEqual(visible, { ok: true, value: true });
      }
      // ... and the save is indeed still waiting for the operator at the prompt.
      await shell.switchTo("login");
      assert.equal(await shell.execute("return window.__saving"), "pending");
    });
  },
);
