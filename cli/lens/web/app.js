// QUORL Lens browser application: a read-only view over the local API.
//
// Every text reaches the page as a text node; nothing is inserted as markup.
// The launch token arrives once in the URL fragment, moves to this tab's
// sessionStorage and then travels only in the X-QuorlHub-Token header.
// Each navigation gets a generation number; a render that is overtaken by a
// newer navigation stops quietly after its next wait.

const PAGE_LIMIT = 25;
const CACHE_LIMIT = 24;
const TOKEN_KEY = "quorlhub-launch-token";
const NOTICE_MILLISECONDS = 3200;

const state = {
  token: null,
  bootstrap: null,
  currentPayload: null,
  currentView: null,
  currentRoute: null,
  navigationGeneration: 0,
  cache: new Map(),
  pages: { changes: 0, selections: 0, events: 0 },
  integrity: null,
};

const STATUS_LABELS = {
  current: "Current",
  clean: "Clean",
  dirty: "Local changes",
  unborn: "No accepted state",
  behind: "Behind accepted state",
  detached: "Detached",
  required: "Recovery required",
  none: "No recovery",
  active: "Active",
  open: "Open",
  accepted: "Accepted",
  rejected: "Rejected",
  superseded: "Superseded",
  completed: "Completed",
  failed: "Failed",
  proposed: "Proposed",
  unselected: "Not selected",
  speculative: "Speculative",
  normal: "Normal",
  pass: "Pass reported",
  healthy: "Healthy",
  not_run: "Not run",
  not_recorded: "Not recorded",
  unavailable: "Unavailable",
  mount_warning: "Mount warning",
  tooling: "Tooling mount",
};

const PARTIAL_TEXT =
  "This is a bounded, newest-first SQLite navigation page. QUORL witnesses positive immutable references and fields; " +
  "lifecycle absence, status, index coverage, and ordering remain derived rather than repository authority.";

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------- building blocks

function element(tag, options = {}, children = []) {
  const node = document.createElement(tag);
  if (options.className) node.className = options.className;
  if (options.text !== undefined && options.text !== null) node.textContent = String(options.text);
  if (options.type) node.type = options.type;
  if (options.id) node.id = options.id;
  if (options.title) node.title = options.title;
  if (options.placeholder) node.placeholder = options.placeholder;
  if (options.value !== undefined) node.value = options.value;
  if (options.label) node.setAttribute("aria-label", options.label);
  if (options.role) node.setAttribute("role", options.role);
  if (options.disabled) node.disabled = true;
  if (options.onClick) node.addEventListener("click", options.onClick);
  if (options.onInput) node.addEventListener("input", options.onInput);
  const list = Array.isArray(children) ? children.flat(Infinity) : [children];
  for (const child of list) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

function humanStatus(value) {
  if (value === null || value === undefined || value === "") return "Unknown";
  if (Object.prototype.hasOwnProperty.call(STATUS_LABELS, value)) return STATUS_LABELS[value];
  return String(value).replace(/_/g, " ");
}

function safeClass(value) {
  const text = value === null || value === undefined || value === "" ? "unknown" : String(value).toLowerCase();
  return text.replace(/[^a-z0-9-]+/g, "-");
}

function badge(value, label) {
  return element("span", { className: `badge ${safeClass(value)}`, text: label ?? humanStatus(value) });
}

function countPill(text) {
  return element("span", { className: "count-pill", text });
}

function button(label, className, handler) {
  return element("button", { type: "button", className: className || "button", text: label, onClick: handler });
}

function timeNode(iso) {
  if (!iso) return element("span", { className: "muted", text: "Time not recorded" });
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return element("span", { text: iso });
  const node = element("time", {
    text: date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" }),
    title: iso,
  });
  node.dateTime = iso;
  return node;
}

function pageHead(eyebrow, heading, description, actions = []) {
  return element("header", { className: "page-head" }, [
    element("div", {}, [
      element("span", { className: "eyebrow", text: eyebrow }),
      element("h1", { text: heading }),
      description ? element("p", { text: description }) : null,
    ]),
    actions.length ? element("div", { className: "actions" }, actions) : null,
  ]);
}

function metric(label, value, explanation) {
  return element("div", { className: "metric" }, [
    element("span", { className: "eyebrow", text: label }),
    element("strong", { text: value === null || value === undefined || value === "" ? "—" : value }),
    element("span", { className: "muted", text: explanation }),
  ]);
}

function statusCard(title, badgeNode, heading, detail, tone) {
  return element("article", { className: `status-card${tone ? ` ${tone}` : ""}` }, [
    element("span", { className: "eyebrow", text: title }),
    badgeNode,
    element("h3", { text: heading }),
    element("p", { className: "muted", text: detail }),
  ]);
}

function emptyState(text) {
  return element("div", { className: "empty" }, [element("p", { text })]);
}

// ---------------------------------------------------------------- request layer

class LensError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

async function api(path, options = {}) {
  const headers = new Headers(options.headers || {});
  headers.set("X-QuorlHub-Token", state.token || "");
  const response = await fetch(path, { ...options, headers, credentials: "omit" });
  let body;
  try {
    body = await response.json();
  } catch {
    throw new LensError("INVALID_RESPONSE", "QUORL Lens returned an unreadable local response.");
  }
  if (!response.ok) {
    const error = body && typeof body === "object" ? body.error || {} : {};
    throw new LensError(error.code || `HTTP_${response.status}`, error.message || "The local read failed.");
  }
  return body;
}

function cached(key, path) {
  if (state.cache.has(key)) return state.cache.get(key);
  const pending = api(path).catch((error) => {
    if (state.cache.get(key) === pending) state.cache.delete(key);
    throw error;
  });
  state.cache.set(key, pending);
  while (state.cache.size > CACHE_LIMIT) state.cache.delete(state.cache.keys().next().value);
  return pending;
}

function pageRequest(noun, offset, limit = PAGE_LIMIT) {
  return cached([noun, limit, offset].join(":"), `/api/${noun}?limit=${limit}&offset=${offset}`);
}

function childPageRequest(key, path, offset, limit = PAGE_LIMIT) {
  return cached([key, limit, offset].join(":"), `${path}?limit=${limit}&offset=${offset}`);
}

function pageCountLabel(page, noun) {
  if (page && Number.isInteger(page.count)) return `${page.count} ${noun}${page.count === 1 ? "" : "s"}`;
  return `${page ? page.returned : 0} shown`;
}

function paginationControls(label, page, move) {
  let status = "No rows";
  if (page && page.returned > 0) {
    status = `Rows ${page.offset + 1}–${page.offset + page.returned}`;
    if (Number.isInteger(page.count)) status += ` of ${page.count}`;
  } else if (page && page.offset > 0) {
    status = "This offset is empty";
  }
  const previous = button("Previous", "button", () => move(page.previousOffset));
  previous.disabled = !page || page.previousOffset === null || page.previousOffset === undefined;
  const next = button("Next", "button", () => move(page.nextOffset));
  next.disabled = !page || page.nextOffset === null || page.nextOffset === undefined;
  return element("nav", { className: "pagination", label: `${label} pages` }, [
    previous,
    element("span", { text: status }),
    next,
  ]);
}

function pagination(view, page) {
  return paginationControls(view[0].toUpperCase() + view.slice(1), page, (offset) => {
    state.pages[view] = offset;
    navigate(view);
  });
}

function detailPagination(key, label, page) {
  return paginationControls(label, page, (offset) => {
    state.pages[key] = offset;
    const route = state.currentRoute || {};
    navigate(route.view, route.id);
  });
}

// ---------------------------------------------------------------- dialog and notices

function openTechnical(title, introduction, payload) {
  $("technical-title").textContent = title;
  $("technical-intro").textContent = introduction;
  $("technical-json").textContent = JSON.stringify(payload, null, 2);
  const dialog = $("technical-dialog");
  if (typeof dialog.showModal === "function") {
    if (!dialog.open) dialog.showModal();
  } else {
    dialog.setAttribute("open", "");
  }
}

let noticeTimer = null;
function announce(message) {
  const toast = $("toast");
  toast.textContent = message;
  toast.classList.add("visible");
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => toast.classList.remove("visible"), NOTICE_MILLISECONDS);
}

function technicalButton(kind, identifier, label = "Exact record") {
  if (!kind || !identifier) return null;
  return button(label, "link-button", async () => {
    try {
      const record = await api(`/api/raw/${encodeURIComponent(kind)}/${encodeURIComponent(identifier)}`);
      openTechnical(
        `${kind[0].toUpperCase()}${kind.slice(1)} record`,
        "This is the complete typed QUORL identity and bounded machine projection. It is supporting detail, not a friendlier source of truth.",
        record,
      );
    } catch (error) {
      announce(error.message || "The technical record could not be loaded.");
    }
  });
}

function metaButton(payload, label = "View provenance") {
  return button(label, "ghost-button", () =>
    openTechnical(
      "View provenance",
      "Commands, causal snapshots, classifications, bounds, and usage for this view.",
      payload ? payload.meta : null,
    ),
  );
}

function partialBanner(meta) {
  if (!meta || !Array.isArray(meta.classifications) || !meta.classifications.includes("derived_index_projection")) {
    return null;
  }
  return element("div", { className: "banner", role: "note" }, [
    element("strong", { text: "Qualified view" }),
    element("p", { text: PARTIAL_TEXT }),
  ]);
}

// ---------------------------------------------------------------- view region states

function setView(children) {
  const view = $("view");
  view.replaceChildren(...children.filter(Boolean));
  view.setAttribute("aria-busy", "false");
}

function showLoading(label = "Reading bounded repository state…") {
  const view = $("view");
  view.setAttribute("aria-busy", "true");
  view.replaceChildren(
    element("div", { className: "loading" }, [
      element("span", { className: "spinner", role: "img", label: "Loading" }),
      element("p", { text: label }),
    ]),
  );
}

function showError(error, retry) {
  const code = (error && error.code) || "READ_FAILED";
  const children = [
    badge("error", code.replace(/_/g, " ")),
    element("h1", { text: "This view could not be assembled" }),
    element("p", { text: (error && error.message) || "QUORL Lens could not finish this local read." }),
  ];
  if (retry !== null) {
    children.push(
      button("Try again", "button primary", () => {
        state.cache.clear();
        if (retry) retry();
        else navigate((state.currentRoute || {}).view || "overview", (state.currentRoute || {}).id);
      }),
    );
  }
  setView([element("section", { className: "error-state", role: "alert" }, children)]);
}

// ---------------------------------------------------------------- navigation

const CONTEXT = {
  overview: "History collections are bounded; exact authority and root health are inspected explicitly.",
  changes: "Changes organize Runs without inventing branches.",
  selections: "Selections are paginated by acceptance time, newest first.",
  events: "The Event log is loaded one bounded page at a time, newest first.",
  integrity: "fsck, canonical history, and working-copy status answer different questions.",
  change: "The exact Change is separate from its bounded Run and Event pages.",
  run: "The exact Run is separate from its bounded Evidence pages.",
};

function navButtons() {
  return Array.from(document.querySelectorAll(".primary-nav [data-view]"));
}

function setNavigationEnabled(enabled) {
  for (const navButton of navButtons()) navButton.disabled = !enabled;
}

async function navigate(view, id) {
  state.currentRoute = { view, id };
  state.currentView = view;
  const generation = ++state.navigationGeneration;
  const highlighted = view === "change" || view === "run" ? "changes" : view;
  for (const navButton of navButtons()) {
    const active = navButton.dataset.view === highlighted;
    navButton.classList.toggle("active", active);
    if (active) navButton.setAttribute("aria-current", "page");
    else navButton.removeAttribute("aria-current");
  }
  window.scrollTo({ top: 0, behavior: "smooth" });
  showLoading();
  const current = () => generation === state.navigationGeneration;
  try {
    if (CONTEXT[view] !== undefined) $("page-context").textContent = CONTEXT[view];
    const renderers = {
      overview: renderOverview,
      changes: renderChanges,
      selections: renderSelections,
      events: renderEvents,
      integrity: renderIntegrity,
      change: renderChange,
      run: renderRun,
    };
    const render = renderers[view];
    if (!render || ((view === "change" || view === "run") && !id)) {
      throw new LensError("INVALID_ROUTE", "QUORL Lens received an invalid local view route.");
    }
    const drawn = await render(current, id);
    if (drawn === false || !current()) return;
    const heading = $("view").querySelector("h1, h2");
    if (heading) {
      heading.setAttribute("tabindex", "-1");
      heading.focus({ preventScroll: true });
    }
  } catch (error) {
    if (current()) showError(error);
  }
}

// ---------------------------------------------------------------- cards

function changeCard(card) {
  return element("article", { className: "card" }, [
    element("div", { className: "card-head" }, [
      badge(card.status),
      countPill(`Change ${card.number}`),
      timeNode(card.createdAt),
    ]),
    element("h3", { text: card.intent }),
    card.intentTruncated
      ? element("p", {
          className: "note",
          text: "Intent preview truncated; open Exact Change for the complete declared intent.",
        })
      : null,
    element("div", { className: "card-foot" }, [
      element("span", { className: "muted", text: "Run and Selection details load when opened" }),
      button("Open Change", "link-button", () => navigate("change", card.id)),
    ]),
  ]);
}

function runCard(run, selectedRunId) {
  const selected = Boolean(selectedRunId) && run.id === selectedRunId;
  const classes = ["card"];
  if (selected) classes.push("selected");
  else if (run.status === "failed") classes.push("failed");
  let candidateBadge = null;
  if (selected) candidateBadge = badge("accepted", "Selected Candidate");
  else if (run.candidate) candidateBadge = badge("proposed", "Candidate");
  return element("article", { className: classes.join(" ") }, [
    element("div", { className: "card-head" }, [badge(run.status), badge(run.mode), candidateBadge, timeNode(run.startedAt)]),
    element("h3", { text: run.label }),
    element("div", { className: "card-foot" }, [
      element("span", { className: "muted", text: run.handle || "Run identity unavailable" }),
      element("span", { className: "actions" }, [
        run.id ? button("Open Run", "link-button", () => navigate("run", run.id)) : null,
        technicalButton("run", run.id),
      ]),
    ]),
  ]);
}

function selectionCard(entry) {
  return element("article", { className: "card" }, [
    element("div", { className: "card-head" }, [
      badge("accepted"),
      countPill(`Selection ${entry.number}`),
      timeNode(entry.acceptedAt),
    ]),
    element("h3", { text: entry.title }),
    element("div", { className: "card-foot" }, [
      element("span", { className: "muted", text: entry.checkpointHandle || "Checkpoint unavailable" }),
      element("span", { className: "actions" }, [
        entry.changeId ? button("Open Change", "link-button", () => navigate("change", entry.changeId)) : null,
        technicalButton("selection", entry.eventId),
      ]),
    ]),
  ]);
}

function eventCard(event) {
  const handles = [event.actorHandle, event.changeHandle, event.runHandle].filter(Boolean);
  return element("article", { className: "card" }, [
    element("p", {}, [
      element("strong", { text: event.label || "Event" }),
      " ",
      element("span", { className: "muted", text: handles.length ? handles.join(" · ") : "Repository-wide Event" }),
    ]),
    element("div", { className: "card-foot" }, [timeNode(event.timestamp), technicalButton("event", event.id)]),
  ]);
}

function evidenceItem(item) {
  return element("article", { className: "card" }, [
    element("div", { className: "card-head" }, [element("strong", { text: item.type || "Evidence" }), badge(item.result)]),
    element("div", { className: "card-foot" }, [timeNode(item.attachedAt), technicalButton("evidence", item.id)]),
  ]);
}

function selectionPanel(selection) {
  const actor = selection.decisionActor && selection.decisionActor.name;
  return element("section", { className: "panel" }, [
    element("span", { className: "eyebrow", text: "Selection" }),
    element("h2", { text: "Candidate selected" }),
    element("p", { text: selection.selectedRunHandle || "Selected Run identity unavailable" }),
    element("p", { className: "muted", text: `Decision Actor: ${actor || "unresolved"}.` }),
    timeNode(selection.acceptedAt),
    technicalButton("selection", selection.eventId, "Exact Selection"),
  ]);
}

function checkpointBox(label, handle) {
  return element("div", { className: "checkpoint-box" }, [
    element("span", { className: "eyebrow", text: label }),
    element("strong", { text: handle || "Not recorded" }),
  ]);
}

// ---------------------------------------------------------------- views

async function renderOverview(current) {
  const bootstrap = await cached("bootstrap", "/api/bootstrap");
  if (!current()) return false;
  const [changes, selections] = await Promise.all([pageRequest("changes", 0, 1), pageRequest("selections", 0, 3)]);
  if (!current()) return false;
  state.bootstrap = bootstrap;
  state.currentPayload = { bootstrap, changes, selections };
  const accepted = bootstrap.accepted || {};
  const local = bootstrap.local || {};
  const integrity = state.integrity && state.integrity.integrity;
  const identity = (label, value) => [element("span", { className: "muted", text: label }), element("span", { text: value || "—" })];
  setView([
    element("section", { className: "panel" }, [
      element("span", { className: "eyebrow", text: "Canonical main" }),
      element("h1", { text: "Bounded repository overview" }),
      element("p", {
        className: "muted",
        text: "Startup does not replay canonical history or expand working-copy differences. Open exact records or run an explicit integrity check when needed.",
      }),
      element("div", { className: "actions" }, [button("Open Changes", "button primary", () => navigate("changes"))]),
      element("div", { className: "entity-strip", label: "QUORL lifecycle entities", role: "list" },
        ["Change", "Run", "Checkpoint", "Evidence", "Candidate", "Selection"].map((name) =>
          element("span", { text: name, role: "listitem" }),
        ),
      ),
      element("div", { className: "identity-rows" }, [
        identity("Change", accepted.changeHandle),
        identity("Candidate Run", accepted.runHandle),
        identity("Checkpoint", accepted.checkpointHandle),
        identity("Working copy", humanStatus(local.sourceState)),
      ]),
    ]),
    element("section", { className: "metrics", label: "Repository summary" }, [
      metric("Recent Changes", changes.summary.shown, "Newest bounded sample"),
      metric("Recent Selections", selections.summary.shown, "Newest three rows at most"),
      metric("History reads", "Paged", "No overview request counts or loads all history"),
      metric("Local warnings", "—", "Working copy not inspected"),
    ]),
    element("section", { className: "stack" }, [
      element("div", { className: "section-head" }, [
        element("h2", { text: "Repository state boundaries" }),
        metaButton(bootstrap),
      ]),
      element("div", { className: "grid" }, [
        statusCard(
          "Canonical main",
          badge(accepted.state),
          humanStatus(accepted.state),
          "A Selection in append-only history. Acceptance does not update the registered working copy.",
        ),
        statusCard(
          "Registered working copy",
          badge(local.sourceState),
          local.summary,
          "No source differences or unexpected mounts observed.",
          "warning",
        ),
        integrity
          ? statusCard(
              "Immutable authority",
              badge(integrity.healthy ? "healthy" : "error"),
              integrity.summary,
              "An explicit fsck checks immutable authority. Clean working-copy status is a separate fact.",
              integrity.healthy ? "good" : null,
            )
          : statusCard(
              "Immutable authority",
              badge("not_run"),
              "Not checked during ordinary browsing",
              "An explicit fsck checks immutable authority. Clean working-copy status is a separate fact.",
            ),
      ]),
    ]),
    element("section", { className: "stack" }, [
      element("div", { className: "section-head" }, [
        element("h2", { text: "Recently accepted" }),
        button("Open Selections", "button", () => navigate("selections")),
      ]),
      partialBanner(selections.meta),
      selections.selections.length
        ? element("div", { className: "timeline" }, selections.selections.map(selectionCard))
        : emptyState("No Selections are recorded yet."),
    ]),
  ]);
  return true;
}

async function renderChanges(current) {
  const payload = await pageRequest("changes", state.pages.changes);
  if (!current()) return false;
  state.currentPayload = payload;
  const rows = payload.changes;
  let filter = "all";
  const list = element("div", { className: "grid" });
  const count = element("span", { className: "muted", role: "status" });
  const search = element("input", {
    type: "search",
    placeholder: "Search Change intent on this page",
    label: "Search this page of Changes",
  });
  const filters = [
    ["all", "All"],
    ["active", "Active"],
    ["accepted", "Accepted"],
  ].map(([value, label]) => {
    const filterButton = button(label, "filter-button", () => {
      filter = value;
      for (const other of filters) other.setAttribute("aria-pressed", String(other === filterButton));
      draw();
    });
    filterButton.setAttribute("aria-pressed", String(value === "all"));
    return filterButton;
  });
  function draw() {
    const text = search.value.trim().toLowerCase();
    const matches = rows.filter((row) => {
      if (text && !String(row.intent).toLowerCase().includes(text)) return false;
      if (filter === "all" || row.status === filter) return true;
      return filter === "active" && (row.status === "open" || row.status === "active");
    });
    count.textContent = `${matches.length} of ${rows.length} rows on this page`;
    list.replaceChildren(...(matches.length ? matches.map(changeCard) : [emptyState("No Changes match this page-local filter.")]));
  }
  search.addEventListener("input", draw);
  draw();
  setView([
    pageHead(
      "change list",
      "Changes",
      "Each page contains at most 25 Changes. A Change may retain normal, speculative, failed, completed, and Candidate Runs.",
      [metaButton(payload)],
    ),
    partialBanner(payload.meta),
    element("div", { className: "row" }, [search, count]),
    element("div", { className: "row", role: "group", label: "Filter this page" }, filters),
    list,
    pagination("changes", payload.page),
  ]);
  return true;
}

async function renderSelections(current) {
  const payload = await pageRequest("selections", state.pages.selections);
  if (!current()) return false;
  state.currentPayload = payload;
  setView([
    pageHead(
      "selection list",
      "Selections",
      "Each page contains at most 25 compact accepted-Candidate rows, newest first.",
      [metaButton(payload)],
    ),
    partialBanner(payload.meta),
    payload.selections.length
      ? element("div", { className: "timeline" }, payload.selections.map(selectionCard))
      : emptyState("No Selections are recorded."),
    pagination("selections", payload.page),
  ]);
  return true;
}

async function renderEvents(current) {
  const payload = await pageRequest("events", state.pages.events);
  if (!current()) return false;
  state.currentPayload = payload;
  setView([
    pageHead(
      "log",
      "Events",
      "Each page contains at most 25 compact authoritative Events in timestamp order, newest first.",
      [metaButton(payload)],
    ),
    partialBanner(payload.meta),
    payload.events.length
      ? element("div", { className: "stack" }, payload.events.map(eventCard))
      : emptyState("No retained Events are visible in this bounded view."),
    pagination("events", payload.page),
  ]);
  return true;
}

function renderIntegrity(current) {
  state.currentPayload = state.integrity;
  const result = state.integrity && state.integrity.integrity;
  const runButton = button(result ? "Run fsck again" : "Run fsck", "button primary", () => runIntegrity(runButton));
  let resultCard;
  if (result) {
    resultCard = element("section", { className: "panel" }, [
      element("span", { className: "eyebrow", text: "Last fsck" }),
      badge(result.healthy ? "healthy" : "error"),
      element("h2", { text: result.summary }),
      element("p", {
        text: `${Number.isInteger(result.validObjects) ? result.validObjects : "Unknown"} valid objects; ${(result.issues || []).length} reported issues.`,
      }),
      element("div", { className: "row" },
        Object.entries(result.counts || {}).map(([key, value]) => countPill(`${key.replace(/_/g, " ")} ${value}`)),
      ),
    ]);
  } else {
    resultCard = element("section", { className: "panel" }, [
      element("span", { className: "eyebrow", text: "No implied result" }),
      element("h2", { text: "Not run in this session" }),
      element("p", { className: "muted", text: "Ordinary browsing does not claim an integrity result." }),
    ]);
  }
  setView([
    pageHead(
      "fsck",
      "Verify repository authority",
      "fsck verifies immutable repository authority. It does not certify the working copy, execute project tests, or repair history.",
    ),
    element("section", { className: "panel feature-card" }, [
      element("span", { className: "eyebrow", text: "Read-only command" }),
      element("h2", { text: "Verify every retained object" }),
      element("p", {
        className: "muted",
        text: "Lens invokes only `quorl fsck --json`, reports the bounded response, and makes no repair or repository mutation.",
      }),
      element("div", { className: "actions" }, [runButton]),
    ]),
    resultCard,
  ]);
  return current();
}

async function runIntegrity(runButton) {
  const generation = state.navigationGeneration;
  runButton.disabled = true;
  runButton.textContent = "Checking immutable authority…";
  try {
    const result = await api("/api/fsck", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: "{}",
    });
    state.integrity = result;
    state.cache.delete("bootstrap");
    announce(result.integrity.summary);
    if (state.currentView === "integrity" && generation === state.navigationGeneration) {
      renderIntegrity(() => true);
      const heading = $("view").querySelector("h1");
      if (heading) {
        heading.setAttribute("tabindex", "-1");
        heading.focus({ preventScroll: true });
      }
    }
  } catch (error) {
    runButton.disabled = false;
    runButton.textContent = "Run fsck";
    announce(error.message || "fsck could not finish.");
  }
}

async function renderChange(current, id) {
  const runsKey = `change-runs:${id}`;
  const eventsKey = `change-events:${id}`;
  const encoded = encodeURIComponent(id);
  const [payload, runs, events] = await Promise.all([
    cached(`change:${id}`, `/api/changes/${encoded}`),
    childPageRequest(runsKey, `/api/changes/${encoded}/runs`, state.pages[runsKey] || 0),
    childPageRequest(eventsKey, `/api/changes/${encoded}/events`, state.pages[eventsKey] || 0),
  ]);
  if (!current()) return false;
  state.currentPayload = { change: payload, runs, events };
  const change = payload.change;
  const selection = change.selection;
  const selectedRunId = selection ? selection.selectedRunId : null;
  const creator = change.createdBy && change.createdBy.name;
  setView([
    button("← Back to Changes", "link-button", () => navigate("changes")),
    pageHead(
      `Change · ${change.handle}`,
      change.intent,
      "The heading is the exact Actor-declared Change intent. Related history stays compact and paginated.",
      [badge(change.status), technicalButton("change", change.id), metaButton(payload)],
    ),
    element("div", { className: "columns" }, [
      element("section", { className: "stack" }, [
        element("div", { className: "section-head" }, [
          element("h2", { text: "Runs" }),
          countPill(pageCountLabel(runs.page, "Run")),
          metaButton(runs, "Run-page provenance"),
        ]),
        partialBanner(runs.meta),
        runs.runs.length
          ? element("div", { className: "lane" }, runs.runs.map((run) => runCard(run, selectedRunId)))
          : emptyState("No Runs are recorded for this Change."),
        detailPagination(runsKey, "Change Runs", runs.page),
      ]),
      element("aside", { className: "stack" }, [
        selection
          ? selectionPanel(selection)
          : element("section", { className: "panel" }, [
              element("h2", { text: "No Selection recorded" }),
              element("p", { className: "muted", text: "The Change has no accepted Candidate." }),
            ]),
        element("section", { className: "panel" }, [
          element("h2", { text: "Created" }),
          element("p", { text: creator || "Actor not resolved" }),
          timeNode(change.createdAt),
          element("p", {
            className: "muted",
            text: "An Actor record supplies provenance. It is not an authenticated user identity.",
          }),
        ]),
        change.decisionReason
          ? element("section", { className: "panel" }, [
              element("h2", { text: "Decision reason" }),
              element("p", { text: change.decisionReason }),
            ])
          : null,
      ]),
    ]),
    element("section", { className: "stack" }, [
      element("div", { className: "section-head" }, [
        element("h2", { text: "Change Events" }),
        countPill(pageCountLabel(events.page, "Event")),
        metaButton(events, "Event-page provenance"),
      ]),
      partialBanner(events.meta),
      events.events.length
        ? element("div", { className: "stack" }, events.events.map(eventCard))
        : emptyState("No Events are visible at this offset."),
      detailPagination(eventsKey, "Change Events", events.page),
    ]),
  ]);
  return true;
}

async function renderRun(current, id) {
  const evidenceKey = `run-evidence:${id}`;
  const encoded = encodeURIComponent(id);
  const [payload, evidence] = await Promise.all([
    cached(`run:${id}`, `/api/runs/${encoded}`),
    childPageRequest(evidenceKey, `/api/runs/${encoded}/evidence`, state.pages[evidenceKey] || 0),
  ]);
  if (!current()) return false;
  state.currentPayload = { run: payload, evidence };
  const run = payload.run;
  const actor = run.actor && run.actor.name;
  setView([
    button("← Back to Change", "link-button", () => navigate("change", payload.change.id)),
    pageHead(
      `Run · ${run.handle}`,
      payload.change.intent,
      `${run.label} by ${actor || "an unresolved Actor"}. Related Evidence stays compact and paginated.`,
      [badge(run.status), badge(run.mode), technicalButton("run", run.id), metaButton(payload)],
    ),
    element("section", { className: "panel" }, [
      element("div", { className: "flow" }, [
        checkpointBox("Base Checkpoint", run.baseCheckpointHandle),
        element("span", { text: "→", role: "img", label: "to" }),
        run.resultCheckpointHandle
          ? checkpointBox("Result Checkpoint", run.resultCheckpointHandle)
          : checkpointBox("Result Checkpoint", "No terminal Checkpoint"),
      ]),
      run.status === "failed" && run.failureReason
        ? element("div", { className: "banner", role: "note" }, [
            element("strong", { text: "Run failure" }),
            element("p", { text: run.failureReason }),
          ])
        : null,
    ]),
    element("section", { className: "stack" }, [
      element("div", { className: "section-head" }, [
        element("h2", { text: "Evidence" }),
        countPill(pageCountLabel(evidence.page, "Evidence record")),
        metaButton(evidence, "Evidence-page provenance"),
      ]),
      partialBanner(evidence.meta),
      evidence.evidence.length
        ? element("div", { className: "stack" }, evidence.evidence.map(evidenceItem))
        : element("div", { className: "banner notice" }, [element("p", { text: "No Evidence is visible at this offset." })]),
      detailPagination(evidenceKey, "Run Evidence", evidence.page),
    ]),
  ]);
  return true;
}

// ---------------------------------------------------------------- start-up

function initializeToken() {
  const fragment = new URLSearchParams(window.location.hash.slice(1));
  const fromFragment = fragment.get("token");
  if (fromFragment) {
    try {
      window.sessionStorage.setItem(TOKEN_KEY, fromFragment);
    } catch {
      // Without storage the token still serves this page until a reload.
    }
    window.history.replaceState(null, "", window.location.pathname + window.location.search);
    return fromFragment;
  }
  try {
    return window.sessionStorage.getItem(TOKEN_KEY);
  } catch {
    return null;
  }
}

async function loadBootstrap() {
  showLoading("Reading repository identity and accepted state…");
  try {
    const bootstrap = await cached("bootstrap", "/api/bootstrap");
    state.bootstrap = bootstrap;
    $("repository-name").textContent = bootstrap.repository.name;
    $("repository-path").textContent = bootstrap.repository.path;
    document.title = `${bootstrap.repository.name} · QUORL Lens`;
    setNavigationEnabled(true);
    navigate("overview");
  } catch (error) {
    setNavigationEnabled(false);
    showError(error, loadBootstrap);
  }
}

function start() {
  setNavigationEnabled(false);
  for (const navButton of navButtons()) {
    navButton.addEventListener("click", () => navigate(navButton.dataset.view));
  }
  const dialog = $("technical-dialog");
  $("technical-close").addEventListener("click", () => dialog.close());
  dialog.addEventListener("click", (event) => {
    if (event.target === dialog) dialog.close();
  });
  $("global-technical").addEventListener("click", () =>
    openTechnical(
      "Current view",
      "The current presentation response with exact provenance metadata.",
      state.currentPayload || state.bootstrap || {},
    ),
  );
  state.token = initializeToken();
  if (!state.token) {
    showError(
      new LensError("LAUNCH_TOKEN_MISSING", "Restart QUORL Lens and open the complete one-time URL printed in the terminal."),
      null,
    );
    return;
  }
  loadBootstrap();
}

start();
