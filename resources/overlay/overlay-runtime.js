// dorediz overlay page runtime. Loaded by the page shell the app composes ("overlay.html");
// everything it shows comes from the files beside it:
//   cues.version  the compose version, polled; a new value means cues.json changed. A host
//                 that watches the folder calls dorediz.__versionChanged() for every new
//                 stamp (and once the page has loaded); the poll is then only a slow fallback
//   cues.json     {version, styleVersion, cues: [{id, html, print?, x, y, data?, scale?}], poll?, preload?}
//   cues-aside.json  {cues: [{id, print}]}: cards the renderer set aside because they kept
//                 ending the page; read once per load, a card whose print changed shows again
// Cards sit on a 1920 x 1080 canvas and are swapped in place when the list changes. The user
// can drag them; each move is reported to the renderer as one console line
// "cc-layout:" + {"v":1,"components":{"cue-<id>":{"x":…,"y":…}}}. The renderer calls
// dorediz.__draw(command, argument) for drawing input.
(function () {
  'use strict';

  var CANVAS_WIDTH = 1920;
  var CANVAS_HEIGHT = 1080;
  var IDLE_POLL_MS = 250;       // between version checks when no deck is open
  var FAILED_POLL_MS = 1000;    // after a read failed (files not there yet)
  var WATCHED_POLL_MS = 5000;   // between checks once the host announces each new stamp
  var DRAG_THRESHOLD = 3;       // canvas pixels before a press becomes a drag
  var PENDING_MOVE_MS = 4000;   // how long a reported move outranks the manifest
  var ACCENT_INK = 16777216;
  var TOOLS = [null, 'pen', 'arrow', 'ellipse', 'rectangle', 'line'];

  var stage = null;
  var sketch = null;
  var cards = new Map();        // cue id -> card
  var version = null;           // text of the last applied cues.version
  var styleVersion = null;
  var pollMS = IDLE_POLL_MS;
  var watched = false;          // the host calls __versionChanged for every new stamp
  var checking = false;         // a check of the stamp is under way
  var recheck = false;          // a change was announced during that check
  var pollTimer = null;
  var started = false;          // the first check has been made (after the cards set aside)
  var preloaded = new Set();
  var pendingMoves = new Map(); // cue id -> {x, y, at, timer}: moves the app has not confirmed yet
  var drag = null;
  var drawing = {tool: null, ink: ACCENT_INK, strokes: [], current: null};
  var preview = {key: 0, x: 0, y: 0, scale: 1};
  var previewed = null;         // the card a scale preview is applied to
  var scriptRunning = false;
  var scriptFailed = false;
  var setAside = new Set();     // id + '\n' + print of each card set aside

  // ---- Reading the page folder

  function read(name, done) {
    var request = new XMLHttpRequest();
    // The query keeps any cache out of the way; a file: address ignores it.
    request.open('GET', name + '?t=' + Date.now(), true);
    request.onload = function () {
      var ok = request.status === 200 || (request.status === 0 && request.responseText !== '');
      done(ok ? request.responseText : null);
    };
    request.onerror = function () { done(null); };
    try {
      request.send();
    } catch (e) {
      done(null);
    }
  }

  function poll() {
    if (checking) {
      // The check under way may have read the stamp before it changed.
      recheck = true;
      return;
    }
    if (pollTimer !== null) {
      clearTimeout(pollTimer);
      pollTimer = null;
    }
    checking = true;
    read('cues.version', function (text) {
      var stamp = text === null ? null : text.trim();
      if (stamp === null || !/^\d+$/.test(stamp)) {
        checked(FAILED_POLL_MS);
        return;
      }
      if (stamp === version) {
        checked(pollMS);
        return;
      }
      read('cues.json', function (json) {
        var manifest = parsed(json);
        if (manifest && typeof manifest === 'object' && Array.isArray(manifest.cues)) {
          apply(manifest);
          // The stamp read first: a newer one written meanwhile is seen next time.
          version = stamp;
        }
        checked(manifest ? pollMS : FAILED_POLL_MS);
      });
    });
  }

  function checked(wait) {
    checking = false;
    if (recheck) {
      recheck = false;
      poll();
      return;
    }
    // Reading the folder a few times a second is most of an idle page's work; a watching
    // host makes that unnecessary.
    pollTimer = setTimeout(function () {
      pollTimer = null;
      poll();
    }, watched ? WATCHED_POLL_MS : wait);
  }

  // The JSON value of a file's text; null when it was not read or is no JSON.
  function parsed(text) {
    try {
      return text === null ? null : JSON.parse(text);
    } catch (e) {
      return null;
    }
  }

  // ---- Applying a manifest

  function apply(manifest) {
    pollMS = typeof manifest.poll === 'number' && manifest.poll > 0 ? manifest.poll : IDLE_POLL_MS;
    if (manifest.styleVersion !== styleVersion) {
      styleVersion = manifest.styleVersion;
      refreshSheet('cc-preset', 'preset.css');
      refreshSheet('cc-theme', 'theme.css');
    }
    var seen = new Set();
    var previous = null;
    manifest.cues.forEach(function (cue) {
      if (!cue || typeof cue.id !== 'string' || seen.has(cue.id) ||
          setAside.has(cue.id + '\n' + cue.print)) {
        return;
      }
      seen.add(cue.id);
      var card = cards.get(cue.id) || createCard(cue.id);
      update(card, cue);
      // Later cards lie above earlier ones: keep the document order of the list.
      var wanted = previous ? previous.element.nextSibling : stage.firstChild;
      if (wanted !== card.element) {
        stage.insertBefore(card.element, wanted);
      }
      if (card.scriptsDue) {
        runScripts(card);
      }
      previous = card;
    });
    cards.forEach(function (card, id) {
      if (!seen.has(id)) {
        if (drag && drag.card === card) {
          drag = null;
        }
        if (previewed === card) {
          previewed = null;
        }
        card.element.remove();
        cards.delete(id);
        dropPending(id);
      }
    });
    (Array.isArray(manifest.preload) ? manifest.preload : []).forEach(function (address) {
      if (typeof address === 'string' && !preloaded.has(address)) {
        preloaded.add(address);
        new Image().src = address;
      }
    });
  }

  function refreshSheet(id, file) {
    var link = document.getElementById(id);
    if (link) {
      link.setAttribute('href', file + '?v=' + encodeURIComponent(String(styleVersion)));
    }
  }

  function createCard(id) {
    var element = document.createElement('div');
    element.className = 'cue';
    element.id = 'cue-' + id;
    element.setAttribute('data-cue', id);
    element.style.position = 'absolute';
    element.style.transformOrigin = '0 0';
    var card = {id: id, key: previewKey(id), element: element, html: null, data: undefined,
                dataText: undefined, x: 0, y: 0, listedX: 0, listedY: 0, scale: 1,
                listeners: []};
    cards.set(id, card);
    return card;
  }

  function update(card, cue) {
    var html = typeof cue.html === 'string' ? cue.html : '';
    var dataText = cue.data === undefined ? undefined : JSON.stringify(cue.data);
    if (html !== card.html) {
      card.html = html;
      card.data = cue.data;
      card.dataText = dataText;
      card.listeners = [];
      card.element.innerHTML = html;
      // Scripts run once the card is in the document (apply places it right after).
      card.scriptsDue = true;
    } else if (dataText !== card.dataText) {
      card.data = cue.data;
      card.dataText = dataText;
      card.listeners.forEach(function (listener) { deliver(card, listener); });
    }
    var x = number(cue.x, 0);
    var y = number(cue.y, 0);
    var scale = number(cue.scale, 1) > 0 ? number(cue.scale, 1) : 1;
    // The app sends no clear after it commits a resize: the card listed anew (there, or wherever a
    // later change put it) ends the preview, so the list places it from then on.
    if (previewed === card && (x !== card.listedX || y !== card.listedY || scale !== card.scale)) {
      previewed = null;
    }
    // Where the list wants the card, for when a pending move runs out with no manifest after it.
    card.listedX = x;
    card.listedY = y;
    var pending = pendingMoves.get(card.id);
    if (pending) {
      if ((pending.x === x && pending.y === y) || Date.now() - pending.at > PENDING_MOVE_MS) {
        dropPending(card.id);
      } else {
        x = pending.x;
        y = pending.y;
      }
    }
    card.x = x;
    card.y = y;
    card.scale = scale;
    if (!(drag && drag.card === card && drag.moved)) {
      place(card);
    }
  }

  function dropPending(id) {
    var pending = pendingMoves.get(id);
    if (pending) {
      clearTimeout(pending.timer);
      pendingMoves.delete(id);
    }
  }

  // The manifest that confirmed a move may have been replaced (an undo) before the page read
  // it; then no later manifest comes, so the expiry puts the card where the list has it.
  function expirePending(id, move) {
    if (pendingMoves.get(id) !== move) {
      return;
    }
    pendingMoves.delete(id);
    var card = cards.get(id);
    if (!card || (drag && drag.card === card && drag.moved)) {
      return;
    }
    card.x = card.listedX;
    card.y = card.listedY;
    if (drag && drag.card === card) {
      drag.x = card.x;
      drag.y = card.y;
    }
    place(card);
  }

  function number(value, fallback) {
    return typeof value === 'number' && isFinite(value) ? value : fallback;
  }

  function place(card) {
    var x = card.x;
    var y = card.y;
    var scale = card.scale;
    if (previewed === card) {
      x = preview.x;
      y = preview.y;
      scale = preview.scale;
    }
    var style = card.element.style;
    style.left = x + 'px';
    style.top = y + 'px';
    style.transform = scale === 1 ? '' : 'scale(' + scale + ')';
  }

  // Scripts set by innerHTML do not run: each is replaced by a fresh copy. Its text goes in
  // a block of its own, so cards (or a card swapped in again) declaring the same names at
  // top level do not collide.
  function runScripts(card) {
    card.scriptsDue = false;
    var failed = false;
    Array.prototype.slice.call(card.element.querySelectorAll('script')).forEach(function (old) {
      var fresh = document.createElement('script');
      Array.prototype.forEach.call(old.attributes, function (a) {
        fresh.setAttribute(a.name, a.value);
      });
      var module = (old.getAttribute('type') || '').toLowerCase() === 'module';
      fresh.text = old.src || module ? old.text : '{\n' + old.text + '\n}';
      scriptRunning = true;
      scriptFailed = false;
      old.parentNode.replaceChild(fresh, old);
      scriptRunning = false;
      failed = failed || scriptFailed;
    });
    if (failed) {
      note('cue_script_failed');
    }
  }

  function deliver(card, listener) {
    if (card.data === undefined) {
      return;
    }
    try {
      listener(card.data);
    } catch (e) {
      note('cue_script_failed');
    }
  }

  function note(what) {
    console.log('cc-note:' + what);
  }

  // ---- Dragging

  // The page is the canvas scaled to the view's width (the renderer's view is 1920 wide).
  function stageScale() {
    var s = window.innerWidth / CANVAS_WIDTH;
    return s > 0 ? s : 1;
  }

  function fitStage() {
    var s = stageScale();
    stage.style.transform = s === 1 ? '' : 'scale(' + s + ')';
    sketch.style.transform = stage.style.transform;
  }

  function canvasPoint(event) {
    var s = stageScale();
    return {x: event.clientX / s, y: event.clientY / s};
  }

  function cardAt(target) {
    var element = target && target.closest ? target.closest('.cue') : null;
    if (!element || element.parentNode !== stage) {
      return null;
    }
    return cards.get(element.getAttribute('data-cue')) || null;
  }

  function clamp(value, low, high) {
    return Math.min(Math.max(value, low), high);
  }

  function onPointerDown(event) {
    if (drawing.tool) {
      startStroke(canvasPoint(event));
      event.preventDefault();
      return;
    }
    if (event.button !== 0) {
      return;
    }
    var card = cardAt(event.target);
    if (!card) {
      return;
    }
    drag = {card: card, start: canvasPoint(event), x: card.x, y: card.y, moved: false};
    event.preventDefault();
  }

  function onPointerMove(event) {
    if (drawing.tool) {
      extendStroke(canvasPoint(event));
      return;
    }
    if (!drag) {
      return;
    }
    var point = canvasPoint(event);
    var dx = point.x - drag.start.x;
    var dy = point.y - drag.start.y;
    if (!drag.moved && Math.abs(dx) < DRAG_THRESHOLD && Math.abs(dy) < DRAG_THRESHOLD) {
      return;
    }
    drag.moved = true;
    drag.card.element.classList.add('cc-dragging');
    drag.card.x = Math.round(clamp(drag.x + dx, 0, CANVAS_WIDTH));
    drag.card.y = Math.round(clamp(drag.y + dy, 0, CANVAS_HEIGHT));
    place(drag.card);
  }

  function onPointerUp(event) {
    if (drawing.tool) {
      finishStroke(canvasPoint(event));
      return;
    }
    if (!drag) {
      return;
    }
    var done = drag;
    drag = null;
    done.card.element.classList.remove('cc-dragging');
    if (done.moved) {
      var id = done.card.id;
      dropPending(id);
      var move = {x: done.card.x, y: done.card.y, at: Date.now(), timer: null};
      move.timer = setTimeout(function () { expirePending(id, move); }, PENDING_MOVE_MS);
      pendingMoves.set(id, move);
      reportLayout();
    }
  }

  // Every move the app has not confirmed goes into each report, so a report that replaces
  // an earlier one before the app read it loses nothing.
  function reportLayout() {
    var components = {};
    pendingMoves.forEach(function (move, id) {
      components['cue-' + id] = {x: move.x, y: move.y};
    });
    console.log('cc-layout:' + JSON.stringify({v: 1, components: components}));
  }

  // ---- Drawing

  function inkColor() {
    if (drawing.ink === ACCENT_INK) {
      var accent = getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();
      return accent || '#ff3b30';
    }
    var hex = (drawing.ink & 0xffffff).toString(16);
    return '#' + '000000'.slice(hex.length) + hex;
  }

  function startStroke(point) {
    drawing.current = {tool: drawing.tool, color: inkColor(), points: [point, point]};
    drawing.strokes.push(drawing.current);
    paint();
  }

  function extendStroke(point) {
    var stroke = drawing.current;
    if (!stroke) {
      return;
    }
    if (stroke.tool === 'pen') {
      stroke.points.push(point);
    } else {
      stroke.points[1] = point;
    }
    paint();
  }

  function finishStroke(point) {
    if (drawing.current) {
      extendStroke(point);
      drawing.current = null;
    }
  }

  function paint() {
    var g = sketch.getContext('2d');
    g.clearRect(0, 0, CANVAS_WIDTH, CANVAS_HEIGHT);
    g.lineCap = 'round';
    g.lineJoin = 'round';
    g.lineWidth = 8;
    drawing.strokes.forEach(function (stroke) {
      var a = stroke.points[0];
      var b = stroke.points[stroke.points.length - 1];
      g.strokeStyle = stroke.color;
      g.fillStyle = stroke.color;
      g.beginPath();
      if (stroke.tool === 'pen') {
        g.moveTo(a.x, a.y);
        stroke.points.forEach(function (p) { g.lineTo(p.x, p.y); });
      } else if (stroke.tool === 'rectangle') {
        g.rect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
      } else if (stroke.tool === 'ellipse') {
        g.ellipse((a.x + b.x) / 2, (a.y + b.y) / 2, Math.abs(b.x - a.x) / 2,
                  Math.abs(b.y - a.y) / 2, 0, 0, 2 * Math.PI);
      } else {
        g.moveTo(a.x, a.y);
        g.lineTo(b.x, b.y);
      }
      g.stroke();
      if (stroke.tool === 'arrow' && (a.x !== b.x || a.y !== b.y)) {
        var angle = Math.atan2(b.y - a.y, b.x - a.x);
        var size = 28;
        g.beginPath();
        g.moveTo(b.x, b.y);
        g.lineTo(b.x - size * Math.cos(angle - 0.45), b.y - size * Math.sin(angle - 0.45));
        g.lineTo(b.x - size * Math.cos(angle + 0.45), b.y - size * Math.sin(angle + 0.45));
        g.closePath();
        g.fill();
      }
    });
  }

  // The same 24-bit key the app sends with a cue preview: FNV-1a over UTF-16 units, folded.
  function previewKey(id) {
    var h = 2166136261;
    for (var i = 0; i < id.length; i++) {
      h = Math.imul((h ^ id.charCodeAt(i)) >>> 0, 16777619) >>> 0;
    }
    var k = ((h & 0xffffff) ^ (h >>> 24)) >>> 0;
    return k === 0 ? 1 : k;
  }

  function endPreview() {
    var card = previewed;
    previewed = null;
    if (card) {
      place(card);
    }
  }

  // command = the draw command + 1: begin 1, end 2, undo 3, clear 4, color 5, previewCue 6,
  // previewOrigin 7, previewScale 8, previewClear 9.
  function draw(command, argument) {
    var x = Number(argument) || 0;
    switch (Number(command)) {
      case 1:
        drawing.tool = TOOLS[x] || null;
        drawing.current = null;
        document.documentElement.classList.toggle('cc-drawing', drawing.tool !== null);
        break;
      case 2:
        drawing.tool = null;
        drawing.current = null;
        document.documentElement.classList.remove('cc-drawing');
        break;
      case 3:
        drawing.strokes.pop();
        drawing.current = null;
        paint();
        break;
      case 4:
        drawing.strokes = [];
        drawing.current = null;
        paint();
        break;
      case 5:
        drawing.ink = x >= 0 && x <= ACCENT_INK ? Math.round(x) : drawing.ink;
        break;
      case 6:
        preview.key = x;
        break;
      case 7:
        preview.x = Math.floor(x / 2048);
        preview.y = x % 2048;
        break;
      case 8:
        preview.scale = x > 0 ? x / 1000 : 1;
        endPreview();
        cards.forEach(function (card) {
          if (card.key === preview.key) {
            previewed = card;
          }
        });
        if (previewed) {
          place(previewed);
        }
        break;
      case 9:
        endPreview();
        break;
    }
  }

  // ---- Start

  window.dorediz = window.dorediz || {};
  window.dorediz.__draw = draw;
  // The host's word that the stamp may have changed: checked now (unless the first check is
  // still to come).
  window.dorediz.__versionChanged = function () {
    watched = true;
    if (started) {
      poll();
    }
  };
  // A card's script asks for its data: called now when there is data, and again whenever
  // new data arrives for that card. `root` is the card's container or anything inside it.
  window.dorediz.onData = function (root, listener) {
    var element = root && root.closest ? root.closest('.cue') : null;
    var card = element ? cards.get(element.getAttribute('data-cue')) : null;
    if (!card || card.element !== element || typeof listener !== 'function') {
      return;
    }
    card.listeners.push(listener);
    deliver(card, listener);
  };

  window.addEventListener('error', function () {
    if (scriptRunning) {
      scriptFailed = true;
    }
  });

  function start() {
    stage = document.createElement('div');
    stage.id = 'cc-stage';
    sketch = document.createElement('canvas');
    sketch.id = 'cc-sketch';
    sketch.width = CANVAS_WIDTH;
    sketch.height = CANVAS_HEIGHT;
    // Placement does not wait for (or depend on) the style sheets.
    stage.style.cssText = 'position:absolute;left:0;top:0;width:' + CANVAS_WIDTH + 'px;height:' +
        CANVAS_HEIGHT + 'px;transform-origin:0 0;';
    sketch.style.cssText = 'position:absolute;left:0;top:0;width:' + CANVAS_WIDTH + 'px;height:' +
        CANVAS_HEIGHT + 'px;transform-origin:0 0;pointer-events:none;';
    document.body.appendChild(stage);
    document.body.appendChild(sketch);
    fitStage();
    window.addEventListener('resize', fitStage);
    window.addEventListener('pointerdown', onPointerDown);
    window.addEventListener('pointermove', onPointerMove);
    window.addEventListener('pointerup', onPointerUp);
    read('cues-aside.json', function (json) {
      var list = parsed(json);
      (list && Array.isArray(list.cues) ? list.cues : []).forEach(function (card) {
        if (card && typeof card.id === 'string' && typeof card.print === 'string') {
          setAside.add(card.id + '\n' + card.print);
        }
      });
      started = true;
      poll();
    });
  }

  if (document.body) {
    start();
  } else {
    document.addEventListener('DOMContentLoaded', start);
  }
})();
