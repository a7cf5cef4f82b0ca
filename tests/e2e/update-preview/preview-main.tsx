// The update control and its dialog in a plain browser for the headless screenshots, over a
// scripted updater: the address names how the download goes (`state`).
import "./preview.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { applyPlatformAttribute } from "@/app/platform";
import { AppUpdateControl } from "@/desktop/AppUpdateControl";
import type { UpdatePlatform } from "@/desktop/use-app-update";
import { GlobalMessageHost } from "@/messages/message-bus";
import type { DownloadEvent, Update } from "@/shell/updater";
import { initThemeStore } from "@/theme/theme-store";

const state =
  new URLSearchParams(window.location.search).get("state") ?? "available";
const never = new Promise<void>(() => undefined);
const MiB = 1_048_576;

const scripted: Update = {
  version: "0.3.0",
  notes:
    "订单列表支持按打手编号筛选。\n结算预览显示完整公式。\n修复通知中心偶发的重复提醒。",
  date: "2026-12-10",
  close: () => Promise.resolve(),
  downloadAndInstall: async (onEvent?: (event: DownloadEvent) => void) => {
    const emit = (event: DownloadEvent) => onEvent?.(event);
    await new Promise((resolve) => setTimeout(resolve, 50));
    if (state === "error") throw new Error("disk full");
    emit({
      event: "Started",
      data: state === "downloading-unknown" ? {} : { contentLength: 50 * MiB },
    });
    emit({
      event: "Progress",
      data: { chunkLength: (state === "installing" ? 50 : 20) * MiB },
    });
    if (state === "installing") emit({ event: "Finished" });
    return never;
  },
};

const platform: UpdatePlatform = {
  getVersion: () => Promise.resolve("0.2.4"),
  check: () => Promise.resolve(scripted),
  restart: () => never,
  isWindowVisible: () => Promise.resolve(true),
  subscribeFocus: () => () => undefined,
  platform: "linux",
  now: () => Date.now(),
};

applyPlatformAttribute();
initThemeStore();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <header className="flex h-14 items-center justify-end gap-2 border-b px-3">
      <AppUpdateControl surface="header" platform={platform} />
    </header>
    <GlobalMessageHost />
  </StrictMode>,
);
