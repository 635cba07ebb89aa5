// Test driver for overlay-runtime.js, loaded before it. It serves the page folder's two
// files from memory (so the test can change them at exact moments under virtual time),
// records the console lines the runtime writes, plays pointer and draw input, and puts one
// line per check into the title: "PASS name" or "FAIL name: detail".
(function () {
  'use strict';
  var files = {'cues.version': null, 'cues.json': null};
  var reads = [];
  var logged = [];
  var results = [];
  window.ccTest = {files: files, reads: reads, logged: logged};

  function FakeRequest() { this.status = 0; this.responseText = ''; }
  FakeRequest.prototype.open = function (method, url) { this.url = url; };
  FakeRequest.prototype.send = function () {
    var self = this;
    var name = this.url.split('?')[0];
    reads.push(name);
    // While reads are held, each answers later with the file as it was when it was sent.
    var sent = files[name];
    var held = window.ccTest.held;
    (held ? function (answer) { held.push(answer); } : function (answer) { setTimeout(answer, 1); })(function () {
      var body = held ? sent : files[name];
      if (body === null || body === undefined) {
        self.status = 404;
        if (self.onerror) { self.onerror(); }
        return;
      }
      self.status = 200;
      self.responseText = body;
      self.onload();
    });
  };
  window.XMLHttpRequest = FakeRequest;

  var images = [];
  var RealImage = window.Image;
  window.Image = function () {
    var img = new RealImage();
    images.push(img);
    return img;
  };

  var log = console.log.bind(console);
  console.log = function (line) { logged.push(String(line)); log(line); };

  function publish(version, manifest) {
    manifest.version = version;
    files['cues.json'] = JSON.stringify(manifest);
    files['cues.version'] = String(version);
  }
  window.ccTest.publish = publish;

  function check(name, ok, detail) {
    results.push((ok ? 'PASS ' : 'FAIL ') + name + (ok ? '' : ': ' + detail));
  }
  function card(id) { return document.getElementById('cue-' + id); }
  function pos(id) {
    var e = card(id);
    return e ? e.style.left + ',' + e.style.top + ',' + (e.style.transform || '-') : 'none';
  }
  function order() {
    return Array.prototype.map.call(document.querySelectorAll('#cc-stage > .cue'),
                                    function (e) { return e.getAttribute('data-cue'); }).join(' ');
  }
  function pointer(type, x, y) {
    var target = document.elementFromPoint(x, y) || document.body;
    target.dispatchEvent(new PointerEvent(type, {bubbles: true, clientX: x, clientY: y,
                                                 button: 0, buttons: type === 'pointerup' ? 0 : 1,
                                                 pointerType: 'mouse', isPrimary: true}));
  }
  function pixel(x, y) {
    var d = document.getElementById('cc-sketch').getContext('2d').getImageData(x, y, 1, 1).data;
    return d[0] + ',' + d[1] + ',' + d[2] + ',' + d[3];
  }
  // The key the app sends with a cue preview: FNV-1a over UTF-16 units, folded to 24 bits.
  function previewKey(id) {
    var key = 2166136261;
    for (var i = 0; i < id.length; i++) {
      key = Math.imul((key ^ id.charCodeAt(i)) >>> 0, 16777619) >>> 0;
    }
    return ((key & 0xffffff) ^ (key >>> 24)) >>> 0;
  }
  function layouts() {
    return logged.filter(function (l) { return l.indexOf('cc-layout:') === 0; });
  }

  var agenda = '<div class="card"><ul class="list"></ul><script>' +
      'const root = document.currentScript.closest(".cue");' +
      'window.ccRuns = (window.ccRuns || 0) + 1;' +
      'dorediz.onData(root, (data) => { root.querySelector(".list").textContent = data.items.join("+"); });' +
      '</' + 'script></div>';
  var steps = [];
  function step(delay, run) { steps.push({delay: delay, run: run}); }

  step(0, function () {
    publish(1, {styleVersion: 's1', cues: [
      {id: 'alpha', html: '<div class="card" style="width:300px;height:200px">A</div>', x: 100, y: 120},
      {id: 'agenda', html: agenda, x: 1000, y: 500, data: {items: ['one', 'two']}},
      {id: 'big', html: '<div class="card">B</div>', x: 10, y: 900, scale: 1.5}]});
  });
  step(600, function () {
    check('cards placed', pos('alpha') === '100px,120px,-' && pos('agenda') === '1000px,500px,-' &&
          pos('big') === '10px,900px,scale(1.5)', pos('alpha') + ' ' + pos('agenda') + ' ' + pos('big'));
    check('order', order() === 'alpha agenda big', order());
    check('data delivered', card('agenda').querySelector('.list').textContent === 'one+two', card('agenda').querySelector('.list').textContent);
    check('scripts ran once', window.ccRuns === 1, window.ccRuns);
    check('style sheets refreshed',
          document.getElementById('cc-preset').getAttribute('href') === 'preset.css?v=s1' &&
          document.getElementById('cc-theme').getAttribute('href') === 'theme.css?v=s1',
          document.getElementById('cc-preset').getAttribute('href'));
    window.ccAlpha = card('alpha');
    window.ccAgenda = card('agenda');
    var before = reads.length;
    window.ccReadsBefore = before;
  });
  // Nothing new: the runtime only re-reads the stamp.
  step(1000, function () {
    var since = reads.slice(window.ccReadsBefore);
    check('idle polls only the stamp', since.length >= 2 && since.indexOf('cues.json') < 0,
          since.join(' '));
    // New data for the agenda, alpha moved, big gone, a new card first; a deck opens.
    publish(2, {styleVersion: 's1', poll: 100, preload: ['files/next.png?v=abc'], cues: [
      {id: 'fresh', html: '<div class="card">F</div>', x: 5, y: 6},
      {id: 'alpha', html: '<div class="card" style="width:300px;height:200px">A</div>', x: 400, y: 300},
      {id: 'agenda', html: agenda, x: 1000, y: 500, data: {items: ['three']}}]});
  });
  step(600, function () {
    check('swapped in place', card('alpha') === window.ccAlpha && card('agenda') === window.ccAgenda,
          'elements replaced');
    check('moved', pos('alpha') === '400px,300px,-', pos('alpha'));
    check('removed', card('big') === null, 'big still there');
    check('new order', order() === 'fresh alpha agenda', order());
    check('data redelivered without rerun', card('agenda').querySelector('.list').textContent === 'three' && window.ccRuns === 1,
          card('agenda').querySelector('.list').textContent + ' runs ' + window.ccRuns);
    var preloads = images.filter(function (img) {
      return img.src.indexOf('files/next.png?v=abc') >= 0;
    });
    check('preloaded', preloads.length === 1, preloads.length);
    window.ccReadsBefore = reads.length;
  });
  step(1000, function () {
    var stamps = reads.slice(window.ccReadsBefore).filter(function (n) { return n === 'cues.version'; });
    check('deck poll is faster', stamps.length >= 7, stamps.length);
    // Drag alpha by (+200, +100); a press without movement is no drag.
    pointer('pointerdown', 450, 350);
    pointer('pointerup', 451, 350);
    pointer('pointerdown', 450, 350);
    pointer('pointermove', 550, 400);
    pointer('pointermove', 650, 450);
    pointer('pointerup', 650, 450);
  });
  step(100, function () {
    var reports = layouts();
    check('one layout report', reports.length === 1, reports.join(' | '));
    check('layout document', reports[0] === 'cc-layout:{"v":1,"components":{"cue-alpha":{"x":600,"y":400}}}',
          reports[0]);
    check('dragged card placed', pos('alpha') === '600px,400px,-', pos('alpha'));
    // A manifest still carrying the old place does not pull the card back.
    publish(3, {styleVersion: 's2', cues: [
      {id: 'alpha', html: '<div class="card" style="width:300px;height:200px">A</div>', x: 400, y: 300},
      {id: 'agenda', html: agenda, x: 1000, y: 500, data: {items: ['three']}}]});
  });
  step(600, function () {
    check('pending move kept', pos('alpha') === '600px,400px,-', pos('alpha'));
    check('style sheets follow', document.getElementById('cc-theme').getAttribute('href') === 'theme.css?v=s2',
          document.getElementById('cc-theme').getAttribute('href'));
    // Drag the agenda too: the report carries both moves the app has not confirmed.
    pointer('pointerdown', 1010, 510);
    pointer('pointermove', 1110, 610);
    pointer('pointerup', 1110, 610);
    var last = layouts().pop();
    check('report keeps unconfirmed moves',
          last === 'cc-layout:{"v":1,"components":{"cue-alpha":{"x":600,"y":400},"cue-agenda":{"x":1100,"y":600}}}',
          last);
    // The app confirms both.
    publish(4, {styleVersion: 's2', cues: [
      {id: 'alpha', html: '<div class="card" style="width:300px;height:200px">A</div>', x: 600, y: 400},
      {id: 'agenda', html: agenda, x: 1100, y: 600, data: {items: ['three']}}]});
  });
  step(600, function () {
    pointer('pointerdown', 610, 410);
    pointer('pointermove', 620, 440);
    pointer('pointerup', 620, 440);
    var last = layouts().pop();
    check('confirmed moves leave the report', last === 'cc-layout:{"v":1,"components":{"cue-alpha":{"x":610,"y":430}}}',
          last);
    // Drawing: a red rectangle, then undo; a green pen line stays until clear.
    dorediz.__draw(1, 4);
    dorediz.__draw(5, 0xff0000);
    pointer('pointerdown', 100, 100);
    pointer('pointermove', 300, 300);
    pointer('pointerup', 300, 300);
    check('rectangle drawn', pixel(100, 200) === '255,0,0,255' && pixel(200, 200) === '0,0,0,0',
          pixel(100, 200) + ' ' + pixel(200, 200));
    check('drawing does not drag', layouts().length === 3 && pos('alpha') === '610px,430px,-',
          layouts().length + ' ' + pos('alpha'));
    dorediz.__draw(3, 0);
    check('undo', pixel(100, 200) === '0,0,0,0', pixel(100, 200));
    dorediz.__draw(1, 1);
    dorediz.__draw(5, 0x00ff00);
    pointer('pointerdown', 50, 1000);
    pointer('pointermove', 250, 1000);
    pointer('pointerup', 250, 1000);
    check('pen drawn', pixel(150, 1000) === '0,255,0,255', pixel(150, 1000));
    dorediz.__draw(2, 0);
    check('drawing ends, strokes stay', pixel(150, 1000) === '0,255,0,255', pixel(150, 1000));
    dorediz.__draw(4, 0);
    check('clear', pixel(150, 1000) === '0,0,0,0', pixel(150, 1000));
    // Scale preview of the agenda (key of "agenda"), then cleared.
    var key = previewKey('agenda');
    dorediz.__draw(6, key);
    dorediz.__draw(7, 300 * 2048 + 200);
    dorediz.__draw(8, 750);
    check('preview', pos('agenda') === '300px,200px,scale(0.75)', pos('agenda'));
    dorediz.__draw(9, 0);
    check('preview cleared', pos('agenda') === '1100px,600px,-', pos('agenda'));
  });
  step(0, function () {
    // Drop the agenda; the app confirms the move and undoes it before the page polls again,
    // so the page only ever reads the undo.
    pointer('pointerdown', 1110, 610);
    pointer('pointermove', 1210, 660);
    pointer('pointerup', 1210, 660);
    publish(5, {styleVersion: 's2', cues: [
      {id: 'alpha', html: '<div class="card" style="width:300px;height:200px">A</div>', x: 600, y: 400},
      {id: 'agenda', html: agenda, x: 1200, y: 650, data: {items: ['three']}}]});
    publish(6, {styleVersion: 's2', cues: [
      {id: 'alpha', html: '<div class="card" style="width:300px;height:200px">A</div>', x: 600, y: 400},
      {id: 'agenda', html: agenda, x: 1100, y: 600, data: {items: ['three']}}]});
  });
  step(600, function () {
    check('undone move still pending', pos('agenda') === '1200px,650px,-', pos('agenda'));
  });
  // No manifest comes after the undo: the expiry alone brings the card back.
  step(3600, function () {
    check('expired move falls back to the last manifest', pos('agenda') === '1100px,600px,-',
          pos('agenda'));
    pointer('pointerdown', 1110, 610);
    pointer('pointermove', 1210, 660);
    pointer('pointerup', 1210, 660);
  });
  // A second drop replaces the first move, and the first one's expiry with it.
  step(2000, function () {
    pointer('pointerdown', 1210, 660);
    pointer('pointermove', 1310, 710);
    pointer('pointerup', 1310, 710);
  });
  step(2500, function () {
    check('newer drop outlives the older expiry', pos('agenda') === '1300px,700px,-', pos('agenda'));
  });
  step(1700, function () {
    check('newer drop expires in turn', pos('agenda') === '1100px,600px,-', pos('agenda'));
  });
  // A resize preview, then the app's commit with no clear: a listing that leaves the card as it
  // was keeps the preview, the card listed anew ends it, and later changes show.
  step(0, function () {
    var key = previewKey('agenda');
    dorediz.__draw(6, key);
    dorediz.__draw(7, 300 * 2048 + 200);
    dorediz.__draw(8, 1250);
    publish(8, {styleVersion: 's2', cues: [
      {id: 'alpha', html: '<div class="card" style="width:300px;height:200px">A</div>', x: 700, y: 400},
      {id: 'agenda', html: agenda, x: 1100, y: 600, data: {items: ['three']}}]});
  });
  step(600, function () {
    check('preview outlasts a listing that leaves its card', pos('agenda') === '300px,200px,scale(1.25)',
          pos('agenda'));
    publish(9, {styleVersion: 's2', cues: [
      {id: 'alpha', html: '<div class="card" style="width:300px;height:200px">A</div>', x: 700, y: 400},
      {id: 'agenda', html: agenda, x: 300, y: 200, scale: 1.2504, data: {items: ['three']}}]});
  });
  step(600, function () {
    check('committed listing takes over', pos('agenda') === '300px,200px,scale(1.2504)', pos('agenda'));
    publish(10, {styleVersion: 's2', cues: [
      {id: 'alpha', html: '<div class="card" style="width:300px;height:200px">A</div>', x: 700, y: 400},
      {id: 'agenda', html: agenda, x: 1100, y: 600, data: {items: ['three']}}]});
  });
  step(600, function () {
    check('a change after the commit shows', pos('agenda') === '1100px,600px,-', pos('agenda'));
  });
  // A host that watches the folder announces each new stamp: the page then checks at once and
  // otherwise only now and then.
  function alphaAt(version, x) {
    publish(version, {styleVersion: 's2', cues: [
      {id: 'alpha', html: '<div class="card" style="width:300px;height:200px">A</div>', x: x, y: 400},
      {id: 'agenda', html: agenda, x: 1100, y: 600, data: {items: ['three']}}]});
  }
  step(0, function () {
    dorediz.__versionChanged();
    window.ccReadsBefore = reads.length;
  });
  step(8000, function () {
    var stamps = reads.slice(window.ccReadsBefore).filter(function (n) { return n === 'cues.version'; });
    check('a watched page checks rarely', stamps.length >= 1 && stamps.length <= 3, stamps.length);
    alphaAt(11, 800);
    dorediz.__versionChanged();
  });
  step(50, function () {
    check('an announced change shows at once', pos('alpha') === '800px,400px,-', pos('alpha'));
    // Announced again while the check it started still reads the old stamp.
    window.ccTest.held = [];
    dorediz.__versionChanged();
    alphaAt(12, 900);
    dorediz.__versionChanged();
    var held = window.ccTest.held;
    window.ccTest.held = null;
    held.forEach(function (answer) { answer(); });
  });
  step(50, function () {
    check('a change announced during a check is not lost', pos('alpha') === '900px,400px,-', pos('alpha'));
    alphaAt(13, 950);
  });
  step(5500, function () {
    check('an unannounced change is still found', pos('alpha') === '950px,400px,-', pos('alpha'));
  });
  step(0, function () {
    var failing = logged.filter(function (l) { return l.indexOf('cc-note:') === 0; });
    check('no script notes', failing.length === 0, failing.join(' '));
    // A card whose script throws is reported once.
    publish(7, {styleVersion: 's2', cues: [
      {id: 'bad', html: '<div class="card">x<script>throw new Error("boom")</' + 'script></div>', x: 0, y: 0}]});
    dorediz.__versionChanged();
  });
  step(600, function () {
    var notes = logged.filter(function (l) { return l === 'cc-note:cue_script_failed'; });
    check('failing script noted', notes.length === 1, notes.length);
    check('list emptied but bad shown', order() === 'bad', order());
    document.title = results.join(';');
  });

  function next(i) {
    if (i >= steps.length) {
      return;
    }
    setTimeout(function () {
      steps[i].run();
      next(i + 1);
    }, steps[i].delay);
  }
  window.addEventListener('load', function () { next(0); });
})();
