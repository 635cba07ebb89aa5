(() => {
  for (const [el, visibility] of window.__doredizHidden || []) {
    if (visibility) el.style.visibility = visibility;
    else el.style.removeProperty('visibility');
  }
  delete window.__doredizHidden;
  return true;
})()
