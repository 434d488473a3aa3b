object FieldMissing: TFieldMissing
  object Stray: TTimer
    Interval = 100
  end
end
