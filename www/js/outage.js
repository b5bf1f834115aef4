// The ERP outage under the bar of every page: from the first failed post,
// since when, how many records failed and how many were never sent, then
// "catching up" while the backlog drains, and gone once nothing waits.
import { t } from "./i18n.js";
import { onStatus, erpState } from "./status.js";
import { timeText } from "./clock.js";

const sinkNames = ["webhook", "mqtt"];

// The banner's words for a status document; "" when there is nothing to tell.
export function outageText(status) {
  const parts = [];
  const state = erpState(status);
  const n = (v) => Number(v || 0);
  if (state === "failing") {
    const since = status.failingsince || status.erptime;
    parts.push(since ? t("outage.failingSince", { time: timeText(since) }) : t("outage.failing"));
    // A station that does not count them apart gives the whole backlog.
    parts.push(status.failed === undefined ? t("outage.pending", { n: n(status.pending) })
      : t("outage.counts", { failed: n(status.failed), unsent: n(status.unsent) }));
  } else if (state === "catchingup") {
    parts.push(t("outage.catchingUp", { n: n(status.pending) }));
  }
  for (const name of sinkNames) {
    const sink = status?.sinks?.[name];
    if (!sink?.enabled || (sink.state !== "failing" && sink.state !== "catchingup")) continue;
    parts.push(t(`outage.sink.${sink.state}`, { sink: t(`sink.${name}`), failed: n(sink.failed), unsent: n(sink.unsent),
      n: n(sink.pending) }));
  }
  return parts.join(" · ");
}

export function outageTone(status) {
  const states = [erpState(status), ...sinkNames.map((name) => status?.sinks?.[name]?.enabled && status.sinks[name].state)];
  return states.includes("failing") ? "failing" : states.includes("catchingup") ? "catchingup" : "";
}

export function startOutageBanner(banner) {
  onStatus((status) => {
    const text = outageText(status);
    banner.hidden = text === "";
    banner.className = `outage ${outageTone(status)}`;
    banner.dataset.state = outageTone(status) || "ok";
    banner.replaceChildren(text, " ", Object.assign(document.createElement("span"), { className: "more",
      textContent: t("outage.open") }));
  });
}

// The station's texts of a failed resend, in the operator's words.
const resendCauses = [
  [/connect|refused|timed? ?out|timeout|no such host|unreachable|reset by peer|EOF/i, "resend.unreachable"],
  [/\b40[13]\b|unauthori[sz]ed|forbidden/i, "resend.credentials"],
  [/\b5\d\d\b/, "resend.erpError"],
  [/not found|no longer/i, "history.resendMissing"],
];

export function resendProblem(text) {
  const hit = resendCauses.find(([pattern]) => pattern.test(String(text || "")));
  return t(hit ? hit[1] : "resend.refused");
}
