// Runtime of the standalone canvas page: mounts the cues of window.__CUES__ at their
// positions and scales, gives their scripts window.dorediz, stops rise-in animations and
// hands every script error to the app through its binding (taken before any cue runs, so
// no cue can silence the others). The app measures the page from a world of its own.
(function () {
  'use strict';

  var report = typeof window.__canvasError === 'function' ? window.__canvasError : null;
  try {
    delete window.__canvasError;
  } catch (e) {
    // kept: a cue can then report errors of its own, nothing worse
  }

  var cues = Array.isArray(window.__CUES__) ? window.__CUES__ : [];
  var dataOf = {};
  cues.forEach(function (cue) {
    if (cue && cue.data !== undefined) {
      dataOf[cue.id] = cue.data;
    }
  });
  var has = function (id) {
    return Object.prototype.hasOwnProperty.call(dataOf, id);
  };

  var noteError = function (text) {
    if (report) {
      report(String(text).slice(0, 160));
    }
  };
  var messageOf = function (e) {
    if (e && e.message !== undefined) {
      return String(e.message);
    }
    return String(e);
  };
  // Capturing, and first: a cue's own listener cannot stop it.
  window.addEventListener('error', function (event) {
    noteError(event.message ? event.message : String(event.error));
  }, true);

  window.dorediz = {
    onData: function (root, fn) {
      if (!root || typeof fn !== 'function') {
        return;
      }
      root.__ccRender = fn;
      var id = root.getAttribute ? root.getAttribute('data-cue-id') : null;
      if (id !== null && has(id)) {
        try {
          fn(dataOf[id]);
        } catch (e) {
          noteError(id + ' onData: ' + messageOf(e));
        }
      }
    },
    onCleanup: function (root, fn) {
      if (!root) {
        return;
      }
      if (!Array.isArray(root.__ccCleanup)) {
        root.__ccCleanup = [];
      }
      root.__ccCleanup.push(fn);
    },
    data: function (id) {
      return has(id) ? dataOf[id] : undefined;
    }
  };

  var scaleOf = function (cue) {
    var s = cue.scale;
    return typeof s === 'number' && s >= 0.25 && s <= 4 ? s : 1;
  };

  // Scripts set through innerHTML never run: each is replaced by a fresh element, and an
  // inline one is wrapped so that its names stay its own.
  var mount = function (el, html) {
    el.innerHTML = html;
    Array.prototype.slice.call(el.querySelectorAll('script')).forEach(function (old) {
      var fresh = document.createElement('script');
      Array.prototype.forEach.call(old.attributes, function (attribute) {
        fresh.setAttribute(attribute.name, attribute.value);
      });
      if (old.hasAttribute('src')) {
        fresh.text = old.text;
      } else {
        fresh.text = '(function () {\n' + old.text + '\n})();';
      }
      old.parentNode.replaceChild(fresh, old);
    });
  };

  cues.forEach(function (cue) {
    if (!cue || typeof cue.id !== 'string') {
      return;
    }
    var el = document.createElement('div');
    el.className = 'cue';
    el.id = 'cue-' + cue.id;
    el.setAttribute('data-cue-id', cue.id);
    el.style.position = 'fixed';
    el.style.left = cue.x + 'px';
    el.style.top = cue.y + 'px';
    var s = scaleOf(cue);
    if (s !== 1) {
      el.style.setProperty('scale', String(s), 'important');
      el.style.setProperty('transform-origin', '0 0', 'important');
    }
    document.body.appendChild(el);
    try {
      mount(el, typeof cue.html === 'string' ? cue.html : '');
    } catch (e) {
      noteError(cue.id + ' mount: ' + messageOf(e));
    }
  });

  // Rise-in animations end at once so nothing measured is still moving. An infinite
  // animation cannot finish (finish() throws); it keeps running and is left out of spill.
  if (document.getAnimations) {
    document.getAnimations().forEach(function (animation) {
      try {
        animation.finish();
      } catch (e) {
        // a ticker or a glow: running on
      }
    });
  }
})();
