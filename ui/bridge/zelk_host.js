// The page's one way to the program, injected before the page's own script runs, in the
// top frame of the app's page only. It defines window.zelkHost:
//   invoke(cmd, args)        -> Promise of the command's JSON answer; rejects with the
//                               plain error text
//   listen(event, handler)   -> Promise of an unlisten function, resolved once the handler
//                               receives events; the handler gets {event, payload}
//   convertFileSrc(path)     -> the URL through which the page reads a local file
// An element carrying data-drag-region moves the window when pressed (outside buttons,
// links and form fields).
(() => {
  'use strict';
  if (window.top !== window || window.zelkHost) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers['@BRIDGE_CHANNEL@'];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = '@BRIDGE_TOKEN@';
  const localFileUrlBase = '@LOCAL_FILE_URL_BASE@';

  const send = (message) => {
    message.token = token;
    return post(JSON.stringify(message));
  };
  const errorText = (error) => (typeof error === 'string' ? error : String(error && error.message ? error.message : error));

  const invoke = (cmd, args) =>
    send({kind: 'invoke', cmd: String(cmd), args: args === undefined ? null : args}).then(
      (reply) => {
        const envelope = JSON.parse(reply);
        if (Object.prototype.hasOwnProperty.call(envelope, 'error')) throw envelope.error;
        return envelope.ok;
      },
      (error) => {
        throw errorText(error);
      });

  const listeners = new Map();  // event name -> Map(id -> handler)
  let nextId = 1;
  const listen = (event, handler) => {
    const name = String(event);
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    const unlisten = () => {
      const forEvent = listeners.get(name);
      if (forEvent) forEvent.delete(id);
    };
    return Promise.resolve(unlisten);
  };

  const deliver = (batch) => {
    for (const [event, payloadText] of batch) {
      const forEvent = listeners.get(event);
      if (!forEvent) continue;
      for (const handler of Array.from(forEvent.values())) {
        try {
          handler({event, payload: JSON.parse(payloadText)});
        } catch (error) {
          console.error(error);
        }
      }
    }
  };

  const convertFileSrc = (path) => localFileUrlBase + encodeURIComponent(String(path));

  Object.defineProperty(window, '__zelkHostDeliver', {value: deliver});
  Object.defineProperty(window, 'zelkHost', {value: Object.freeze({invoke, listen, convertFileSrc}), enumerable: true});

  const undraggable = 'button, a, input, select, textarea, label, [role="button"]';
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest('[data-drag-region]') || event.target.closest(undraggable)) return;
    event.preventDefault();
    send({kind: 'drag'}).catch(() => {});
  }, true);
})();
