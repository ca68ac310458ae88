export function StatusBar({ text }: { text: string }) {
  return (
    <div className="status-bar" role="status">
      {text}
    </div>
  );
}
