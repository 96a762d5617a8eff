// A small page that stands in until the real front end arrives: it shows the patch
// status and offers the two window buttons.
'use strict';
const statusLine = document.getElementById('status');
document.getElementById('minimize').addEventListener('click', () => window.zelkHost.invoke('window_minimize'));
document.getElementById('close').addEventListener('click', () => window.zelkHost.invoke('window_close'));
window.zelkHost.invoke('get_progress').then(
  (progress) => { statusLine.textContent = progress.status; },
  (error) => { statusLine.textContent = error; });
