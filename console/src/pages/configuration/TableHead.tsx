// The header row of the configuration centre's plain tables.
export function TableHead({ columns }: { columns: readonly string[] }) {
  return (
    <thead className="text-left text-xs text-muted-foreground">
      <tr>
        {columns.map((h) => (
          <th key={h} className="border-b px-3 py-2 font-medium">
            {h}
          </th>
        ))}
      </tr>
    </thead>
  );
}
