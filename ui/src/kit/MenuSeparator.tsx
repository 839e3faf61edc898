export function MenuSeparator() {
  return <div role="separator" className="nx-menu__sep" />;
}
