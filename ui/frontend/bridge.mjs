// The page's way to the program: the host object that the window defines before the page
// runs (ui/bridge/zelk_host.js), or none when the page is opened outside the patcher. The
// page calls only the commands and hears only the events listed here; a name off the list
// is refused before it reaches the host, so a misspelt one fails where it is called.

export const COMMANDS = Object.freeze([
  'apply_game_settings', 'check_initial_setup', 'check_patches_available', 'check_updates', 'get_client_status',
  'get_config', 'get_game_directory', 'get_login_url', 'get_news', 'get_progress', 'get_server_status',
  'launch_game', 'load_game_settings', 'load_theme_css', 'load_theme_layout', 'manual_patch', 'open_setup',
  'open_url', 'perform_update', 'reset_cache', 'resolve_resource_path', 'select_game_directory', 'show_message',
  'start_patching', 'verify_game_files', 'window_close', 'window_minimize',
]);
export const EVENTS = Object.freeze(['patch-progress']);

export const NO_BRIDGE = 'not running inside the patcher shell';

// The host rejects with the command's plain error text; anything else is turned into text.
export const errText = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));

export const connect = (host) => {
  const bridge = host && typeof host.invoke === 'function' ? host : null;
  const invoke = (command, args) => {
    if (!COMMANDS.includes(command)) return Promise.reject('the page calls no command ' + String(command));
    return bridge ? Promise.resolve().then(() => bridge.invoke(command, args || {})) : Promise.reject(NO_BRIDGE);
  };
  const canListen = () => !!bridge && typeof bridge.listen === 'function';
  // Resolves once the handler receives the event's deliveries.
  const listen = (event, handler) => {
    if (!EVENTS.includes(event)) return Promise.reject('the page hears no event ' + String(event));
    return canListen() ? Promise.resolve().then(() => bridge.listen(event, handler)) : Promise.reject(NO_BRIDGE);
  };
  const fileUrl = (path) => (bridge && typeof bridge.convertFileSrc === 'function' ? bridge.convertFileSrc(path) : path);
  return Object.freeze({ present: bridge !== null, invoke, canListen, listen, fileUrl });
};
